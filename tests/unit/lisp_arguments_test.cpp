// A program's argument list read as data of the Lisp: the list the
// machine's reader takes is handed to it as its text and the code stays the
// program's; any other is built by code before the program's, as a quoted
// constant is, and the machine is given nil. secdr-run's case
// results/lisp-arguments runs the same lists end to end on both machines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lisp/compiler.h"
#include "positions/source_map.h"
#include "support/lisp_run.h"
#include "support/world.h"

namespace secdr::lisp {

namespace {

// The result line of `code` run by the machine on `arguments`.
std::string result_of(const std::string& code, const std::string& arguments) {
  const test::RunResult r = test::run_program(code, arguments);
  const std::string check = "[is286Enabled] 8026+ CPU not required.\n";
  std::string out =
      r.out.rfind(check, 0) == 0 ? r.out.substr(check.size()) : r.out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

constexpr const char* kSource = "(define (main x y) (list x y))";

struct ArgumentCase {
  const char* text;
  bool in_code;           // asked to build the list by code
  const char* arguments;  // what the machine's reader is given
  bool built;             // the code builds the list
};

TEST(LispArguments, TheReaderTakesWhatItCanAndCodeBuildsTheRest) {
  const Compiled plain = compile(kSource, "p.scm");
  ASSERT_TRUE(plain.ok());
  const ArgumentCase cases[] = {
      {"(1 (2 a) ())", false, "(1 (2 a) ())", false},
      {"(#f '(b . c) nil)", false, "(() (b . c) nil)", false},
      {"[-32768 32767]", false, "(-32768 32767)", false},
      {"(1 2) ; a comment", false, "(1 2)", false},
      {"(32768 1)", false, "nil", true},
      {"(-32769 1)", false, "nil", true},
      {"(#t 1)", false, "nil", true},
      {"('(1 (#t)) 2)", false, "nil", true},
      {"(1 2)", true, "nil", true},
      {"()", true, "nil", true},
  };
  for (const ArgumentCase& c : cases) {
    const Compiled compiled =
        compile(kSource, "p.scm", ArgumentList{c.text, "-a", c.in_code});
    ASSERT_TRUE(compiled.ok()) << c.text << ": " << compiled.error->text();
    EXPECT_EQ(compiled.arguments, c.arguments) << c.text;
    // Every sign has its place, the program's as without the list.
    const std::vector<SourcePlace>& places = compiled.map.places;
    ASSERT_EQ(places.size(), count_signs(compiled.code)) << c.text;
    ASSERT_GE(places.size(), plain.map.places.size()) << c.text;
    const std::size_t before = places.size() - plain.map.places.size();
    EXPECT_TRUE(std::equal(places.begin() + static_cast<long>(before),
                           places.end(), plain.map.places.begin()))
        << c.text;
    if (!c.built) {
      EXPECT_EQ(compiled.code, plain.code) << c.text;
      continue;
    }
    // The signs that build the list come first and name the list.
    ASSERT_GT(before, 0u) << c.text;
    for (std::size_t k = 0; k < before; ++k) {
      EXPECT_EQ(compiled.map.where(places[k]), "-a:1:1") << c.text;
    }
  }
}

TEST(LispArguments, TheBuiltListIsTheOneTheLispReads) {
  struct RunCase {
    const char* text;
    const char* result;  // in the machine's notation
  };
  const RunCase cases[] = {
      {"(40000 -40000)", "(40000 -40000)"},
      {"(2147483647 -2147483648)", "(2147483647 -2147483648)"},
      {"(#t '(1 (65536 #f)))", "(_non_nil (1 (65536 nil)))"},
      {"((a . 100000) b)", "((a . 100000) b)"},
  };
  for (const RunCase& c : cases) {
    const Compiled compiled =
        compile(kSource, "p.scm", ArgumentList{c.text, "-a"});
    ASSERT_TRUE(compiled.ok()) << c.text << ": " << compiled.error->text();
    EXPECT_EQ(test::machine_reads(compiled.code), "") << compiled.code;
    EXPECT_EQ(result_of(compiled.code, compiled.arguments), c.result) << c.text;
  }
}

TEST(LispArguments, AListTheLispCannotHoldIsAnErrorAtItsPlace) {
  struct ErrorCase {
    const char* text;
    const char* error;
  };
  const ErrorCase cases[] = {
      {"(1 2147483648)",
       "args:1:4: error: integer 2147483648 is outside "
       "-2147483648..2147483647"},
      {"(1\n -2147483649)",
       "args:2:2: error: integer -2147483649 is outside "
       "-2147483648..2147483647"},
      {"", "args:1:1: error: no argument list: write () for none"},
      {"5",
       "args:1:1: error: the argument list must be a list of the arguments, "
       "as (1 2)"},
      {"(1 . 2)",
       "args:1:1: error: the argument list must be a list of the arguments, "
       "as (1 2)"},
      {"() ()",
       "args:1:4: error: the argument list has ended before this: give one "
       "list, as (1 2)"},
      {"((x +))",
       "args:1:5: error: the machine cannot read the symbol +: a symbol must "
       "begin with a letter and go on with letters, digits and ! - ? _ (at "
       "most 255)"},
      {"(\"s\")", "args:1:2: error: strings are not supported"},
  };
  for (const ErrorCase& c : cases) {
    const Compiled compiled =
        compile(kSource, "p.scm", ArgumentList{c.text, "args"});
    ASSERT_FALSE(compiled.ok()) << c.text;
    EXPECT_EQ(compiled.error->text(), c.error) << c.text;
  }
  // The program's own error comes first, named by its file.
  const Compiled both =
      compile("(define (main) y)", "p.scm", ArgumentList{"(1 .", "args"});
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error->text(), "p.scm:1:16: error: unbound variable: y");
}

}  // namespace

}  // namespace secdr::lisp
