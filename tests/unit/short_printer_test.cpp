// The short printer: bounded depth and length with "...", dotted tails, and
// structures that refer to themselves.
#include "host/short_printer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/world.h"

namespace secdr {

namespace {

struct ShortCase {
  const char* text;
  int depth;
  int length;
  const char* expected;
};

TEST(ShortPrinter, CutsDepthAndLength) {
  const ShortCase cases[] = {
      {"nil", 3, 6, "nil"},
      {"-42", 3, 6, "-42"},
      {"$ldc", 3, 6, "$ldc"},
      {"(a b c)", 3, 6, "(a b c)"},
      {"(a b c d e f)", 3, 6, "(a b c d e f)"},
      {"(a b c d e f g)", 3, 6, "(a b c d e f ...)"},
      {"(a b c d e f . g)", 3, 6, "(a b c d e f . g)"},
      {"(a b c d e f g . h)", 3, 6, "(a b c d e f ...)"},
      {"(a . b)", 3, 6, "(a . b)"},
      {"(1 2 . $stop)", 3, 6, "(1 2 . $stop)"},
      {"(nil)", 3, 6, "(nil)"},
      {"(1 (2 (3 (4))))", 3, 6, "(1 (2 (3 (...))))"},
      {"(((((x)))))", 3, 6, "((((...))))"},
      {"((a b) (c d))", 1, 6, "((...) (...))"},
      {"(a b)", 0, 6, "(...)"},
      {"(a b c)", 3, 1, "(a ...)"},
      {"($ld (0 . 1) $ldc 5 $add $rtn)", 3, 4, "($ld (0 . 1) $ldc 5 ...)"},
  };
  test::SmallWorld world;
  for (const ShortCase& c : cases) {
    Exp* e = world.read(c.text);
    EXPECT_EQ(printshort(world.names(), e, {c.depth, c.length}), c.expected)
        << c.text;
  }
}

// In the Lisp's notation: nil is (), a procedure (a pair whose car is a
// code list) #<procedure>, wherever each stands. (The true value, #t, is
// the failing programs' of tests/run/cases/positions/lisp-words.)
TEST(ShortPrinter, TheLispsNotation) {
  const std::pair<const char*, const char*> cases[] = {
      {"nil", "()"},
      {"(1 nil 2)", "(1 () 2)"},
      {"(nil . 5)", "(() . 5)"},
      {"(($ldc 1 $rtn) . nil)", "#<procedure>"},
      {"(nil ($ldc 1 $rtn) . nil)", "(() . #<procedure>)"},
      {"(a (($rtn)) b)", "(a #<procedure> b)"},
      {"(($ld (0 . 0)) 1)", "#<procedure>"},
      {"((1 2) 3)", "((1 2) 3)"},
      {"nada", "nada"},
  };
  test::SmallWorld world;
  ShortLimits lisp;
  lisp.lisp = true;
  for (const auto& [text, expected] : cases) {
    Exp* e = world.read(text);
    EXPECT_EQ(printshort(world.names(), e, lisp), expected) << text;
  }
}

TEST(ShortPrinter, StructuresThatReferToThemselvesEnd) {
  test::SmallWorld world;
  // A list whose tail leads back to its first pair.
  Exp* ring = world.read("(a b)");
  ring->cdr->cdr = ring;
  EXPECT_EQ(printshort(world.names(), ring), "(a b a b a b ...)");
  // A pair that is its own car.
  Exp* self = world.read("(x)");
  self->car = self;
  EXPECT_EQ(printshort(world.names(), self), "((((...))))");
}

TEST(ShortPrinter, AppendsToWhatIsThere) {
  test::SmallWorld world;
  std::string line = "S=";
  printshort(line, world.names(), world.read("((9))"));
  EXPECT_EQ(line, "S=((9))");
}

}  // namespace

}  // namespace secdr
