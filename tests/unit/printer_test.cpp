// The printer: the list notation, numbers beyond the reader's range, the
// machine's own symbols, the nesting bound and cyclic structures.
#include "reader/printer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cells/cell_store.h"
#include "cells/name_table.h"
#include "platform/text_sink.h"
#include "support/world.h"

namespace secdr::test {
namespace {

// Each text makes a round trip through the reader and the printer, so the two columns differ just
// where the notation has one standard form. For "(a . nil)" the tail counts as nil, so the list
// closes as "(a)", while in "(a nil)" nil is an element and stays. "_32768" comes back with "-"
// because the sign is not kept, only the value.
TEST(Printer, ReadStructures) {
  struct Case {
    const char* input;
    const char* printed;
  };
  for (const Case c : {
           Case{"(a b c)", "(a b c)"},
           Case{"(a . b)", "(a . b)"},
           Case{"((a b) c)", "((a b) c)"},
           Case{"(1 2 . 3)", "(1 2 . 3)"},
           Case{"(nil)", "(nil)"},
           Case{"(())", "(nil)"},
           Case{"($ldc 5 $rtn)", "($ldc 5 $rtn)"},
           Case{"nil", "nil"},
           Case{"()", "nil"},
           Case{"(a . 5)", "(a . 5)"},
           Case{"(a . $stop)", "(a . $stop)"},
           Case{"(a nil)", "(a nil)"},
           Case{"(a . nil)", "(a)"},
           Case{"(a (b (c)) d)", "(a (b (c)) d)"},
           Case{"( ( a )  ( ) )", "((a) nil)"},
           Case{"((a . b) (c . d) . e)", "((a . b) (c . d) . e)"},
           Case{"(-5 _32768 0)", "(-5 -32768 0)"},
           Case{"42", "42"},
           Case{"$cddar", "$cddar"},
       }) {
    SmallWorld world;
    Exp* e = world.read(std::string(c.input) + "\n");
    ASSERT_NE(e, nullptr) << c.input;
    Outcome outcome = world.print_outcome(e);
    EXPECT_FALSE(outcome.halt) << c.input;
    EXPECT_EQ(outcome.out, c.printed) << c.input;
    EXPECT_EQ(outcome.console, "") << c.input;
  }
}

// These cells cannot come from text. The reader wraps numbers to 16 bits, so 40000 would arrive as
// 40000 - 65536 = -25536, and it takes "_" only as a sign before a digit, so "_omega" would fail.
TEST(Printer, HandBuiltCells) {
  SmallWorld world;
  CellStore& store = world.store();
  auto number = [&](std::int32_t v) {
    Exp* x = store.makeexp();
    setatom(x, ExpType::number, v);
    return x;
  };
  // The second argument decides the notation: an atom such as -7 gives a dotted tail, store.nil
  // closes a list.
  auto pair = [&](Exp* a, Exp* d) {
    Exp* x = store.newpair();
    x->car = a;
    x->cdr = d;
    return x;
  };
  Exp* omega = makesymbol(store, world.names(), "_omega");
  Exp* nonnil = makesymbol(store, world.names(), "_non_nil");
  struct Case {
    Exp* e;
    const char* printed;
  };
  // The smallest value is written as -2147483647 - 1 because 2147483648 does not fit an int before
  // the minus is applied.
  for (const Case c : {
           Case{number(-1), "-1"},
           Case{number(-40000), "-40000"},
           Case{number(2147483647), "2147483647"},
           Case{number(-2147483647 - 1), "-2147483648"},
           Case{omega, "_omega"},
           Case{nonnil, "_non_nil"},
           Case{pair(nonnil, number(-7)), "(_non_nil . -7)"},
           Case{pair(omega, pair(number(-3), store.nil)), "(_omega -3)"},
       }) {
    EXPECT_EQ(world.print(c.e), c.printed);
  }
}

TEST(Printer, NestingBound) {
  // The deep text takes 10,000 pairs and one symbol, and the extra list below one pair more:
  // 10,002 cells, which fit in 10,100.
  SmallWorld world(10'100);
  CellStore& store = world.store();
  const std::string deep =
      std::string(10'000, '(') + "a" + std::string(10'000, ')');
  Exp* e = world.read(deep);
  ASSERT_NE(e, nullptr);
  Outcome printed = world.print_outcome(e);
  EXPECT_FALSE(printed.halt);
  EXPECT_EQ(printed.out, deep);

  // One list more: the text up to the 10,000th "(", then the report on a
  // line of its own.
  Exp* outer = store.newpair();
  // The extra level is linked by hand because the reader has the same bound and would halt on
  // 10,001 "(" itself.
  outer->car = e;
  outer->cdr = store.nil;
  Outcome overflow = world.print_outcome(outer);
  ASSERT_TRUE(overflow.halt);
  EXPECT_EQ(overflow.halt->exit_code, 202);
  EXPECT_TRUE(overflow.halt->runtime_error);
  EXPECT_EQ(overflow.out,
            std::string(10'000, '(') + "\nRuntime error 202: stack overflow\n");
}

// Nothing but the nesting bound stops the printer on a cycle, so the expected text is as long as
// the bound allows.
TEST(Printer, CyclicStructureEndsWithTheReport) {
  SmallWorld world;
  Exp* x = world.read("(x)\n");
  ASSERT_NE(x, nullptr);
  x->car = x;  // x = (x)
  Outcome outcome = world.print_outcome(x);
  ASSERT_TRUE(outcome.halt);
  EXPECT_EQ(outcome.halt->exit_code, 202);
  EXPECT_EQ(outcome.out,
            std::string(10'000, '(') + "\nRuntime error 202: stack overflow\n");

  // A cycle further down: the elements before it are written first.
  Exp* y = world.read("(a b (c))\n");
  ASSERT_NE(y, nullptr);
  // The third element's own pair, the one that holds c.
  Exp* inner = car(cdr(cdr(y)));
  inner->car = y;  // y = (a b (y))
  Outcome deeper = world.print_outcome(y);
  ASSERT_TRUE(deeper.halt);
  std::string expected;
  // One round opens two lists, y and the inner one, so 5,000 rounds reach the bound of 10,000.
  for (int k = 0; k < 5'000; ++k) expected += "(a b (";
  EXPECT_EQ(deeper.out, expected + "\nRuntime error 202: stack overflow\n");
}

// Any sink takes the same text as the result file, and the text written
// before an overflow stays in it.
TEST(Printer, WritesToAnySink) {
  SmallWorld world(10'100);
  Printer printer(world.names());
  for (const char* text : {"(a (b . 5) $ldc -7 nil)", "x", "((()))"}) {
    Exp* e = world.read(text);
    StringSink sink;
    printer.printexp(sink, e);
    EXPECT_EQ(sink.text(), world.print(e)) << text;
  }
  Exp* deep = world.store().newpair();
  deep->car =
      world.read(std::string(10'000, '(') + "a" + std::string(10'000, ')'));
  deep->cdr = world.store().nil;
  ASSERT_NE(deep->car, nullptr);
  // Declared outside the captured call, so its text can still be examined after the halt. The
  // report itself does not go to the sink.
  StringSink sink;
  Outcome overflow = capture([&] { printer.printexp(sink, deep); });
  ASSERT_TRUE(overflow.halt);
  EXPECT_EQ(overflow.halt->exit_code, 202);
  EXPECT_EQ(sink.text(), std::string(10'000, '('));
}

// The 15,000 elements exceed the nesting bound of 10,000, yet just one list is open. They need
// 15,000 pairs and 15,000 symbols, 30,000 of the 32,767 cells.
TEST(Printer, LongListsDoNotNest) {
  SmallWorld world(32'767);
  std::string text = "(";
  // No space before the first element, so the input is exactly what the printer writes.
  for (int k = 0; k < 15'000; ++k) text += k == 0 ? "a" : " a";
  text += ")";
  Exp* e = world.read(text);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(world.print(e), text);
}

}  // namespace
}  // namespace secdr::test
