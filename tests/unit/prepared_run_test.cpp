// A prepared run: the inputs read into its world, a failed read naming the
// input and the place it stopped at, the places bound from a map, and the
// results printed in the run's notation.
#include "host/prepared_run.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cells/exp.h"
#include "lisp/compiler.h"
#include "platform/text_sink.h"
#include "positions/source_map.h"
#include "support/world.h"

namespace secdr {

namespace {

using Input = PreparedRun::Input;

// A run prepared while the streams are captured, as the front ends do.
std::unique_ptr<PreparedRun> prepared(Notation notation,
                                      PoolSize cells = PoolSize(4000)) {
  std::unique_ptr<PreparedRun> run;
  const test::Outcome outcome = test::capture(
      [&] { run = std::make_unique<PreparedRun>(cells, notation); });
  EXPECT_FALSE(outcome.halt.has_value());
  return run;
}

// The instructions of `code`, at any depth, that `places` has a place for.
int placed(const CodePlaces& places, const Exp* code) {
  if (!ispair(code)) return places.at(code) != nullptr ? 1 : 0;
  return placed(places, car(code)) + placed(places, cdr(code));
}

std::string printed(PreparedRun& run, const Exp* e) {
  StringSink out;
  run.print(out, e);
  return out.text();
}

TEST(PreparedRun, ReadsTheCodeAndTheArguments) {
  const auto run = prepared(Notation::machine);
  run->read("($ldc 1 $stop)", "((a b) nil)");
  ASSERT_NE(run->code(), nullptr);
  EXPECT_EQ(printed(*run, run->code()), "($ldc 1 $stop)");
  EXPECT_EQ(printed(*run, run->arglist()), "((a b) nil)");
  EXPECT_EQ(run->places(), nullptr);
}

TEST(PreparedRun, CodeAloneTakesTheEmptyArgumentList) {
  const auto run = prepared(Notation::machine);
  run->read_code("($ldc 1 $stop)");
  EXPECT_EQ(run->arglist(), run->world.store.nil);
}

struct FailedReadCase {
  const char* code;
  const char* arguments;
  Input input;
  int line;
  int column;
};

// Which of the two inputs a failed read was reading, and where it stopped.
TEST(PreparedRun, AFailedReadNamesItsInputAndPlace) {
  const FailedReadCase cases[] = {
      {"($ldc 1\n $foo $stop)", "()", Input::code, 2, 2},
      {"($ldc 1 $stop", "()", Input::code, 1, 14},
      {"($ldc 1 $stop)", "(1\n  . )", Input::arguments, 2, 5},
      {"($ldc 1 $stop)", ")", Input::arguments, 1, 1},
  };
  for (const FailedReadCase& c : cases) {
    const auto run = prepared(Notation::machine);
    const test::Outcome outcome =
        test::capture([&] { run->read(c.code, c.arguments); });
    EXPECT_TRUE(outcome.halt.has_value()) << c.code << " / " << c.arguments;
    EXPECT_EQ(run->reading(), c.input) << c.code << " / " << c.arguments;
    EXPECT_EQ(run->read_place().line, c.line) << c.code << " / " << c.arguments;
    EXPECT_EQ(run->read_place().column, c.column)
        << c.code << " / " << c.arguments;
  }
}

struct NotationCase {
  const char* program;
  Notation notation;
  const char* value;
};

// The same results in each notation; a procedure, which only the Lisp's
// notation writes, named from the places.
TEST(PreparedRun, PrintsInTheRunsNotation) {
  constexpr const char* kList = "(define (main) (list 1 '() '(a)))\n";
  constexpr const char* kProcedure =
      "(define (sq x) (* x x))\n(define (main) sq)\n";
  const NotationCase cases[] = {
      {kList, Notation::lisp, "(1 () (a))"},
      {kList, Notation::machine, "(1 nil (a))"},
      {kProcedure, Notation::lisp, "#<procedure sq>"},
  };
  for (const NotationCase& c : cases) {
    const lisp::Compiled compiled = lisp::compile(c.program, "e.scm");
    ASSERT_TRUE(compiled.ok()) << c.program;
    const auto run = prepared(c.notation, PoolSize(8000));
    run->read_code(compiled.code, &compiled.map);
    ASSERT_NE(run->places(), nullptr);
    EXPECT_FALSE(run->places()->empty());
    run->world.machine.load(run->code(), run->arglist());
    std::string value;
    const test::Outcome outcome = test::capture([&] {
      run->world.machine.eval();
      value = printed(*run, run->world.machine.result());
    });
    EXPECT_FALSE(outcome.halt.has_value()) << c.program;
    EXPECT_EQ(value, c.value) << c.program;
  }
}

// A world that runs again reads its inputs again: the places are those of
// the code read last.
TEST(PreparedRun, ReadingAgainReplacesTheCodeAndItsPlaces) {
  const lisp::Compiled compiled =
      lisp::compile("(define (main) (+ 1 2))\n", "e.scm");
  ASSERT_TRUE(compiled.ok());
  const auto run = prepared(Notation::lisp, PoolSize(8000));
  run->read_code(compiled.code, &compiled.map);
  Exp* const first = run->code();
  run->read_code(compiled.code, &compiled.map);
  ASSERT_NE(run->code(), first);
  ASSERT_NE(run->places(), nullptr);
  EXPECT_GT(placed(*run->places(), run->code()), 0);
  EXPECT_EQ(placed(*run->places(), first), 0);
  run->read_code(compiled.code);
  EXPECT_EQ(run->places(), nullptr);
}

}  // namespace

}  // namespace secdr
