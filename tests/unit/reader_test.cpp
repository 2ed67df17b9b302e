// The reader: tokens, lists and dotted tails, numbers, the echo, the order
// in which cells are taken, nesting depth and every failure message.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cells/cell_store.h"
#include "cells/name_table.h"
#include "reader/parser.h"
#include "support/world.h"

namespace secdr::test {
namespace {

struct ReadCase {
  std::string input;
  const char* printed;  // the structure read, as the printer writes it
  const char* echo;     // the exact console text, or nullptr
};

// Reading from a string, as from a file that holds it: with the echo, the
// text and a line end; without it, nothing on the console but a failure's
// own line.
TEST(Reader, ReadText) {
  struct Case {
    std::string text;
    Echo echo;
    const char* printed;  // nullptr: the reading fails
    const char* console;
  };
  const Case cases[] = {
      {"(A b . 5)", Echo::on, "(a b . 5)", "(a b . 5)\n"},
      {"(A b . 5)\n", Echo::on, "(a b . 5)", "(a b . 5)\n"},
      {"(A b . 5)", Echo::off, "(a b . 5)", ""},
      {"(A b . 5)\n", Echo::off, "(a b . 5)", ""},
      {"($ldc 5 $stop)", Echo::off, "($ldc 5 $stop)", ""},
      {"(a", Echo::on, nullptr, "(a\n[nexttoken] end of input!\n"},
      {"(a", Echo::off, nullptr, "\n[nexttoken] end of input!\n"},
      {"$nope", Echo::off, nullptr, "\n[getopcode] invalid _sign: $nope\n"},
  };
  for (const Case& c : cases) {
    SmallWorld world;
    Exp* e = nullptr;
    Outcome outcome = capture([&] {
      e = Reader(world.store(), world.names()).readtext(c.text, c.echo);
    });
    EXPECT_EQ(outcome.console, c.console) << c.text;
    if (c.printed == nullptr) {
      EXPECT_TRUE(outcome.halt) << c.text;
    } else {
      ASSERT_FALSE(outcome.halt) << c.text;
      EXPECT_EQ(world.print(e), c.printed) << c.text;
    }
  }
}

TEST(Reader, Structures) {
  const std::vector<ReadCase> cases = {
      // Top-level atoms.
      {"abc\n", "abc", "abc\n"},
      {"42\n", "42", nullptr},
      {"$ldc\n", "$ldc", nullptr},
      {"nil\n", "nil", nullptr},
      {"()\n", "nil", nullptr},
      {"( )\n", "nil", nullptr},
      {"(\n)\n", "nil", "(\n)\n"},
      // Lists and dotted tails.
      {"(a)\n", "(a)", "(a)\n"},
      {"(a . b)\n", "(a . b)", nullptr},
      {"(a.b)\n", "(a . b)", "(a.b)\n"},
      {"(a b . c)\n", "(a b . c)", nullptr},
      {"(a . (b c))\n", "(a b c)", nullptr},
      {"(a . ())\n", "(a)", nullptr},
      {"(a . nil)\n", "(a)", nullptr},
      {"(())\n", "(nil)", nullptr},
      {"((a b) c)\n", "((a b) c)", nullptr},
      {"(a (b (c . d)) . e)\n", "(a (b (c . d)) . e)", nullptr},
      {"($ldc 5 $rtn)\n", "($ldc 5 $rtn)", nullptr},
      {"  (a\n\t b)  \n", "(a b)", "  (a\n\t b) \n"},
      // Token boundaries.
      {"(1.5)\n", "(1 . 5)", "(1.5)\n"},
      {"(1 .5)\n", "(1 . 5)", nullptr},
      {"1a\n", "1", "1a\n"},
      {"a1\n", "a1", nullptr},
      {"a-b?!\n", "a-b?!", nullptr},
      {"a_b\n", "a_b", nullptr},
      {"$ap0\n", "$ap0", nullptr},
      {"(a$ap b)\n", "(a $ap b)", nullptr},
      {"5-\n", "5", "5-\n"},
      // Numbers: 16 bits that wrap; "-" and "_" directly before a digit.
      {"32767\n", "32767", nullptr},
      {"32768\n", "-32768", nullptr},
      {"65535\n", "-1", nullptr},
      {"65536\n", "0", nullptr},
      {"100000\n", "-31072", nullptr},
      {"00042\n", "42", nullptr},
      {"-5\n", "-5", nullptr},
      {"_5\n", "-5", nullptr},
      {"-32768\n", "-32768", nullptr},
      {"_32769\n", "32767", nullptr},
      {"-65535\n", "1", nullptr},
      {"-0\n", "0", nullptr},
      {"(1-5)\n", "(1 -5)", nullptr},
      {"(a-5 _7)\n", "(a-5 -7)", nullptr},
      // Every character is input, the last one too.
      {"abc", "abc", "abc\n"},
      {"42", "42", "42\n"},
      {"5", "5", "5\n"},
      {"(a)", "(a)", "(a)\n"},
      {"$stop", "$stop", "$stop\n"},
      // Code 26 ends the input; nothing after it is read.
      {std::string("ab\x1a") + "cd\n", "ab", "ab\n"},
      {std::string("(a b)\x1a") + "#\n", "(a b)", "(a b)\n"},
      // Only the first expression is read, with one look-ahead character.
      {"(a) (b)\n", "(a)", "(a) \n"},
      {"(a) #\n", "(a)", "(a) \n"},
      {"42\n\n\n", "42", "42\n"},
      // Upper case is read and echoed in lower case.
      {"(A Bc $ADD)\n", "(a bc $add)", "(a bc $add)\n"},
      {"NIL\n", "nil", "nil\n"},
  };
  for (const ReadCase& c : cases) {
    SmallWorld world;
    Exp* result = nullptr;
    Outcome outcome = world.read_outcome(c.input, result);
    ASSERT_FALSE(outcome.halt) << c.input << outcome.console;
    EXPECT_EQ(world.print(result), c.printed) << c.input;
    if (c.echo != nullptr) {
      EXPECT_EQ(outcome.console, c.echo) << c.input;
    }
    EXPECT_EQ(outcome.out, "") << c.input;
    EXPECT_EQ(verify_pool(world.store()), "") << c.input;
    // What the printer writes reads back as the same structure.
    EXPECT_EQ(world.print(world.read(std::string(c.printed) + "\n")), c.printed)
        << c.input;
  }
}

TEST(Reader, EmptyListIsTheSharedNil) {
  SmallWorld world;
  Exp* nil = world.store().nil;
  EXPECT_EQ(world.read("()\n"), nil);
  EXPECT_EQ(world.read("( \n )\n"), nil);
  EXPECT_EQ(car(world.read("(())\n")), nil);
  EXPECT_EQ(cdr(world.read("(a . ())\n")), nil);
  EXPECT_EQ(cdr(cdr(world.read("(a b)\n"))), nil);
  // The symbol nil is a new cell that counts as nil.
  Exp* symbol = world.read("nil\n");
  EXPECT_NE(symbol, nil);
  EXPECT_TRUE(isnada(symbol));
  Exp* tail = cdr(world.read("(a . nil)\n"));
  EXPECT_NE(tail, nil);
  EXPECT_TRUE(isnada(tail));
}

TEST(Reader, DottedTailIsTheLastCdr) {
  SmallWorld world;
  Exp* one = world.read("(a . b)\n");
  ASSERT_TRUE(ispair(one));
  EXPECT_TRUE(issymbol(cdr(one)));
  Exp* two = world.read("(a b . 7)\n");
  ASSERT_TRUE(ispair(cdr(two)));
  EXPECT_EQ(value(cdr(cdr(two))), 7);
  // "." ends a number token: (1.5) is the pair of 1 and 5.
  Exp* number = world.read("(1.5)\n");
  EXPECT_EQ(value(car(number)), 1);
  EXPECT_EQ(value(cdr(number)), 5);
}

TEST(Reader, LongSymbolKeeps255Letters) {
  SmallWorld world;
  const std::string letters(300, 'q');
  Exp* result = nullptr;
  Outcome outcome = world.read_outcome(letters + "\n", result);
  ASSERT_FALSE(outcome.halt);
  EXPECT_EQ(outcome.console, letters + "\n");
  EXPECT_EQ(world.names().name(index(result)), std::string(255, 'q'));
  // Two symbols that differ only after their 255th letter are one name.
  const std::string stem(255, 'r');
  Exp* list = world.read("(" + stem + "x " + stem + "yz)\n");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(index(car(list)), index(car(cdr(list))));
  EXPECT_EQ(world.names().name(index(car(list))), stem);
}

struct FailCase {
  std::string input;
  std::string console;  // the whole console text
};

TEST(Reader, Failures) {
  const std::string end = "\n[nexttoken] end of input!\n";
  const std::vector<FailCase> cases = {
      // End of input.
      {"", end},
      {"   \n", "   \n" + end},
      {"(", "(" + end},
      {"(a", "(a" + end},
      {"(a\n", "(a\n" + end},
      {"((a)\n", "((a)\n" + end},
      {"(a . b", "(a . b" + end},
      {std::string("\x1a") + "(a)\n", end},
      {std::string("(a\x1a") + " b)\n", "(a" + end},
      // Characters that begin no token.
      {"#\n", "#\n\n[nexttoken] invalid input: #[35]\n"},
      {"(a #b)\n", "(a #b\n[nexttoken] invalid input: #[35]\n"},
      {"!\n", "!\n\n[nexttoken] invalid input: ![33]\n"},
      {"-\n", "-\n\n[nexttoken] invalid input: -[45]\n"},
      {"-", "-\n[nexttoken] invalid input: -[45]\n"},
      {"- 5\n", "- \n[nexttoken] invalid input: -[45]\n"},
      {"-a\n", "-a\n[nexttoken] invalid input: -[45]\n"},
      {"--5\n", "--\n[nexttoken] invalid input: -[45]\n"},
      {"_\n", "_\n\n[nexttoken] invalid input: _[95]\n"},
      {"(1 _x)\n", "(1 _x\n[nexttoken] invalid input: _[95]\n"},
      // Signs not in the table, with the whole token text.
      {"$\n", "$\n\n[getopcode] invalid _sign: $\n"},
      {"$apx\n", "$apx\n\n[getopcode] invalid _sign: $apx\n"},
      {"$ap-0\n", "$ap-0\n\n[getopcode] invalid _sign: $ap-0\n"},
      {"($ldc 5 $APX)\n", "($ldc 5 $apx)\n[getopcode] invalid _sign: $apx\n"},
      // A "." or ")" where an expression must begin.
      {".\n", ".\n\n[getexp] ord(currtokentype) = 4\n"},
      {")\n", ")\n\n[getexp] ord(currtokentype) = 5\n"},
      {"(. a)\n", "(. \n[getexp] ord(currtokentype) = 4\n"},
      {"(a . )\n", "(a . )\n\n[getexp] ord(currtokentype) = 5\n"},
      {"(a . . b)\n", "(a . . \n[getexp] ord(currtokentype) = 4\n"},
      // Something other than ")" after a dotted tail.
      {"(a . b c)\n", "(a . b c)(getexplist) missing Rparen!\n"},
      {"(a . b . c)\n", "(a . b . (getexplist) missing Rparen!\n"},
      {"(a . b (c))\n", "(a . b (c(getexplist) missing Rparen!\n"},
      {"((x . y z))\n", "((x . y z)(getexplist) missing Rparen!\n"},
  };
  for (const FailCase& c : cases) {
    SmallWorld world;
    Exp* result = nullptr;
    Outcome outcome = world.read_outcome(c.input, result);
    ASSERT_TRUE(outcome.halt) << c.input;
    EXPECT_EQ(outcome.halt->exit_code, 0) << c.input;
    EXPECT_FALSE(outcome.halt->runtime_error) << c.input;
    EXPECT_EQ(outcome.console, c.console) << c.input;
    EXPECT_EQ(outcome.out, "") << c.input;
  }
}

TEST(Reader, EightBitCharactersAreInvalid) {
  for (int code = 128; code <= 255; ++code) {
    const std::string ch(1, static_cast<char>(code));
    const std::string message = "\n[nexttoken] invalid input: " + ch + "[" +
                                std::to_string(code) + "]\n";
    // {input, echo before the message}
    for (const auto& [input, echo] :
         {std::pair{ch + "\n", ch + "\n"},
          std::pair{"(a " + ch + ")\n", "(a " + ch + ")"}, std::pair{ch, ch}}) {
      SmallWorld world(8);
      Exp* result = nullptr;
      Outcome outcome = world.read_outcome(input, result);
      ASSERT_TRUE(outcome.halt) << code;
      EXPECT_EQ(outcome.halt->exit_code, 0);
      EXPECT_EQ(outcome.console, echo + message) << code;
    }
  }
}

// The cells below the free chain's top, in the order they will be handed out.
std::vector<Exp*> next_free(const CellStore& store, std::size_t count) {
  std::vector<Exp*> cells;
  for (Exp* p = store.freeptr; cells.size() < count; p = p->downlink) {
    cells.push_back(p);
  }
  return cells;
}

Exp* follow(Exp* e, const std::string& path) {
  for (const char step : path) e = step == 'a' ? car(e) : cdr(e);
  return e;
}

TEST(Reader, CellsAreTakenInReadingOrder) {
  struct Case {
    const char* input;
    std::vector<std::string> order;  // car/cdr paths of the cells taken
  };
  const std::vector<Case> cases = {
      {"(a b)\n", {"", "a", "d", "da"}},
      {"(a . b)\n", {"", "a", "d"}},
      {"((a) b)\n", {"", "a", "aa", "d", "da"}},
      {"(a (b) . 5)\n", {"", "a", "d", "da", "daa", "dd"}},
      {"(() $ldc)\n", {"", "d", "da"}},
  };
  for (const Case& c : cases) {
    SmallWorld world(40);
    const std::vector<Exp*> expected = next_free(world.store(), c.order.size());
    Exp* result = world.read(c.input);
    ASSERT_NE(result, nullptr) << c.input;
    for (std::size_t k = 0; k < c.order.size(); ++k) {
      EXPECT_EQ(follow(result, c.order[k]), expected[k])
          << c.input << " cell " << k;
    }
    // Nothing else was taken.
    EXPECT_EQ(world.store().freeptr, expected.back()->downlink) << c.input;
  }
}

TEST(Reader, NestingBound) {
  struct Case {
    int opens;
    const char* inner;  // "a", or "" for the innermost "()"
    bool reads;
  };
  for (const Case c : {Case{10'000, "a", true}, Case{10'000, "", true},
                       Case{10'001, "a", false}, Case{10'001, "", false}}) {
    const std::size_t opens = static_cast<std::size_t>(c.opens);
    const std::string text =
        std::string(opens, '(') + c.inner + std::string(opens, ')');
    const std::string what = std::to_string(c.opens) + " '" + c.inner + "'";
    SmallWorld world(10'100);
    Exp* result = nullptr;
    Outcome outcome = world.read_outcome(text, result);
    if (c.reads) {
      ASSERT_FALSE(outcome.halt) << what;
      EXPECT_EQ(outcome.console, text + "\n") << what;
      // Every "(" but the one of "()" is a pair along the cars.
      const int pairs = *c.inner == '\0' ? c.opens - 1 : c.opens;
      Exp* e = result;
      for (int k = 0; k < pairs; ++k) {
        ASSERT_TRUE(ispair(e)) << what << " level " << k;
        EXPECT_TRUE(isnada(cdr(e)));
        e = car(e);
      }
      if (*c.inner == '\0') {
        EXPECT_EQ(e, world.store().nil) << what;
      } else {
        EXPECT_EQ(world.names().name(index(e)), "a") << what;
      }
    } else {
      ASSERT_TRUE(outcome.halt) << what;
      EXPECT_EQ(outcome.halt->exit_code, 202) << what;
      EXPECT_TRUE(outcome.halt->runtime_error) << what;
      EXPECT_EQ(outcome.out, "Runtime error 202: stack overflow\n") << what;
      // The echo up to the look-ahead after the 10,001st "(".
      EXPECT_EQ(outcome.console,
                std::string(opens, '(') + (*c.inner == '\0' ? ")" : "a"))
          << what;
    }
  }
}

TEST(Reader, LengthAndClosedListsDoNotNest) {
  SmallWorld world(32'767);
  // 15,000 elements along one list.
  std::string flat = "(";
  for (int k = 0; k < 15'000; ++k) flat += "a ";
  flat += ")";
  Exp* list = world.read(flat);
  ASSERT_NE(list, nullptr);
  int length = 0;
  for (Exp* p = list; ispair(p); p = cdr(p)) ++length;
  EXPECT_EQ(length, 15'000);

  // 10,001 sub-lists one after the other never have more than two open.
  SmallWorld siblings(32'767);
  std::string text = "(";
  for (int k = 0; k < 10'001; ++k) text += "(b) ";
  text += ")";
  Exp* nested = siblings.read(text);
  ASSERT_NE(nested, nullptr);
  length = 0;
  for (Exp* p = nested; ispair(p); p = cdr(p)) {
    EXPECT_TRUE(ispair(car(p)));
    ++length;
  }
  EXPECT_EQ(length, 10'001);
}

}  // namespace
}  // namespace secdr::test
