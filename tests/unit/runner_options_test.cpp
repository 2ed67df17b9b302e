// The command line of secdr-run: what a good one sets, and the one message
// of each bad one; the pool's size as every front end parses it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/option_number.h"
#include "runner/options.h"

namespace secdr::runner {

namespace {

using Action = Parsed::Action;

// With only PROGRAM given, each field must hold its default. A 0 for max_cycles or trace_count can
// only mean that the option was not given, since the parser refuses an explicit 0 for both as out
// of range (1 is the least).
TEST(RunnerOptions, DefaultsWithProgramOnly) {
  // The program's own name is not part of the list, so the first element is already an argument.
  const Parsed p = parse_options({"code"});
  ASSERT_EQ(p.action, Action::run) << p.error;
  EXPECT_EQ(p.options.program, "code");
  EXPECT_FALSE(p.options.args);
  EXPECT_FALSE(p.options.text);
  EXPECT_FALSE(p.options.output);
  EXPECT_EQ(p.options.cells.cells(), 32767);
  EXPECT_EQ(p.options.max_cycles, 0u);
  EXPECT_FALSE(p.options.all);
  EXPECT_FALSE(p.options.trace);
  EXPECT_EQ(p.options.trace_from, 1u);
  EXPECT_EQ(p.options.trace_count, 0u);
}

// Values arrive in both forms here, as the next argument ("--cells", "16777216") and after '='
// ("--max-cycles=1000"), and the two must fill the fields alike. The --trace- options stand beside
// --trace, and --max-answers beside --all, because each is refused without the other.
TEST(RunnerOptions, EveryOptionSetsItsField) {
  const Parsed p = parse_options(
      {"--cells", "16777216", "-o", "out", "--max-cycles=1000", "--all",
       "--max-answers", "3", "--histogram", "--gc", "--stats", "--trace=t.log",
       "--trace-from", "5", "--trace-count=7", "code", "args"});
  ASSERT_EQ(p.action, Action::run) << p.error;
  const Options& o = p.options;
  EXPECT_EQ(o.program, "code");
  // Of two operands the first is PROGRAM and the second ARGS; a third would be refused as
  // unexpected.
  EXPECT_EQ(o.args, "args");
  EXPECT_EQ(o.output, "out");
  EXPECT_EQ(o.cells.cells(), 16777216);
  EXPECT_EQ(o.max_cycles, 1000u);
  EXPECT_TRUE(o.all);
  EXPECT_EQ(o.max_answers, 3u);
  // One expectation covers four flags, so a failure here does not tell which of them was lost.
  EXPECT_TRUE(o.histogram && o.gc && o.stats && o.trace);
  EXPECT_EQ(o.trace_file, "t.log");
  EXPECT_EQ(o.trace_from, 5u);
  EXPECT_EQ(o.trace_count, 7u);
}

// The options that steer the search. One Parsed is assigned anew for each command line, so nothing
// set by an earlier line may show up in a later check.
TEST(RunnerOptions, TheSearchOptionsSetTheirFields) {
  Parsed p = parse_options({"--path=0110", "--count", "code"});
  ASSERT_EQ(p.action, Action::run) << p.error;
  EXPECT_EQ(p.options.path, "0110");
  EXPECT_TRUE(p.options.count);
  // No --jobs was given, and 0 stands for that: "--jobs=0" itself is refused, as the range is 1 to
  // 1024.
  EXPECT_EQ(p.options.jobs, 0u);
  p = parse_options({"--path=", "code"});
  ASSERT_EQ(p.action, Action::run) << p.error;
  // An empty path is a valid value, unlike the empty file name after -o or --view, which is an
  // error.
  EXPECT_EQ(p.options.path, "");
  // --max-answers and --jobs are each content with --count here; --all would serve as well.
  p = parse_options({"--count", "--jobs=8", "--max-answers=5", "code"});
  ASSERT_EQ(p.action, Action::run) << p.error;
  EXPECT_EQ(p.options.jobs, 8u);
  EXPECT_EQ(p.options.max_answers, 5u);
  p = parse_options({"--all", "--mpi", "--stats", "code"});
  ASSERT_EQ(p.action, Action::run) << p.error;
  EXPECT_TRUE(p.options.mpi);
}

// Both trace formats are named explicitly, so "text" is shown to be accepted and not merely to be
// what is left when the option is missing. The view options need --view on the same line but not
// --trace; the two groups are only combined here to save a parse.
TEST(RunnerOptions, TraceFormatAndView) {
  const Parsed p =
      parse_options({"--trace", "--trace-format=json", "--view=run.html",
                     "--view-from=10", "--view-count", "20", "code"});
  ASSERT_EQ(p.action, Action::run) << p.error;
  EXPECT_TRUE(p.options.trace_json);
  EXPECT_EQ(p.options.view, "run.html");
  EXPECT_EQ(p.options.view_from, 10u);
  EXPECT_EQ(p.options.view_count, 20u);
  const Parsed q = parse_options({"--trace", "--trace-format=text", "code"});
  ASSERT_EQ(q.action, Action::run) << q.error;
  EXPECT_FALSE(q.options.trace_json);
  // Without --view the field stays unset, which is how "no view wanted" differs from a view with a
  // name.
  EXPECT_FALSE(q.options.view);
}

// The value of -a is consumed by the option and does not count as an operand, so "code" is the
// only operand although "(1 2)" has no leading dash. ARGS must stay absent, as ARGS together with
// -a is an error.
TEST(RunnerOptions, OperandsAndOptionsInAnyOrder) {
  const Parsed p = parse_options({"code", "-a", "(1 2)", "--trace"});
  ASSERT_EQ(p.action, Action::run) << p.error;
  EXPECT_EQ(p.options.program, "code");
  EXPECT_EQ(p.options.text, "(1 2)");
  EXPECT_TRUE(p.options.trace);
  // A bare --trace turns tracing on without naming a file; a name is taken only from the form with
  // '='.
  EXPECT_FALSE(p.options.trace_file);

  // After "--" an operand may begin with '-'.
  const Parsed q = parse_options({"--", "-code"});
  ASSERT_EQ(q.action, Action::run) << q.error;
  EXPECT_EQ(q.options.program, "-code");

  // The largest counts are accepted.
  const Parsed r = parse_options(
      {"--max-cycles", "18446744073709551615", "--cells", "33554432", "c"});
  ASSERT_EQ(r.action, Action::run) << r.error;
  // This is 2^64 - 1, the top of the range for counts. One more, 18446744073709551616, is refused
  // in the table of bad command lines.
  EXPECT_EQ(r.options.max_cycles, 18446744073709551615u);
}

// The pool's size as the option parsers of secdr-run and secdr-lisp read
// it: a size within the bounds, or the message and the size left as it was.
TEST(PoolSizeOption, ParsesSizesWithinTheBoundsOnly) {
  // The cells field serves both as the expected size and as the sign of a refusal. That works
  // because 0 is below the least size and so can never be a parsed result.
  struct Case {
    const char* digits;
    std::int64_t cells;  // 0: refused
    const char* message;
  };
  // Leading zeros do not change the base: "0065536" is 65536. "-0" and "-1" are numbers and fail
  // on the range, while "-" has no digit and fails as a number. 4294967297 is 2^32 + 1 and
  // 18446744073709551617 is 2^64 + 1; cut to 32 or 64 bits each would become 1, a good size, so
  // the range must be judged before any narrowing.
  const Case cases[] = {
      {"1", 1, ""},
      {"32767", 32'767, ""},
      {"0065536", 65'536, ""},
      {"33554432", 33'554'432, ""},
      // too small
      {"0", 0, "--cells: '0' is out of range (1 to 33554432)"},
      {"-0", 0, "--cells: '-0' is out of range (1 to 33554432)"},
      {"-1", 0, "--cells: '-1' is out of range (1 to 33554432)"},
      // too large, also where the low 32 bits would be a good size
      {"33554433", 0, "--cells: '33554433' is out of range (1 to 33554432)"},
      {"4294967297", 0,
       "--cells: '4294967297' is out of range (1 to 33554432)"},
      {"18446744073709551617", 0,
       "--cells: '18446744073709551617' is out of range (1 to 33554432)"},
      // not numbers
      {"", 0, "option '--cells' needs a value"},
      {"many", 0, "--cells: 'many' is not a number"},
      {"12k", 0, "--cells: '12k' is not a number"},
      {"+12", 0, "--cells: '+12' is not a number"},
      {" 12", 0, "--cells: ' 12' is not a number"},
      {"0x10", 0, "--cells: '0x10' is not a number"},
      {"-", 0, "--cells: '-' is not a number"},
  };
  for (const Case& c : cases) {
    // The size starts at 500, which no row expects as its result, so a refused value that still
    // reached the size would be noticed. Both objects are new in each round, so a message cannot
    // carry over to the next row.
    PoolSize size(500);
    std::string error;
    const bool parsed = parse_pool_size("--cells", c.digits, size, error);
    EXPECT_EQ(parsed, c.cells != 0) << c.digits;
    EXPECT_EQ(size.cells(), parsed ? c.cells : 500) << c.digits;
    // Accepted rows have an empty message, so this also checks that a success leaves the error
    // text untouched.
    EXPECT_EQ(error, c.message) << c.digits;
  }
}

// The ending of the name decides, or --lisp where the name has none. Only the last ending counts:
// "queens.lisp.code" is machine code. --lisp takes no value, so the "queens" after it is still
// PROGRAM.
TEST(RunnerOptions, LispSourcesByNameOrOption) {
  EXPECT_TRUE(parse_options({"queens.lisp"}).options.lisp);
  EXPECT_TRUE(parse_options({"queens.scm"}).options.lisp);
  EXPECT_TRUE(parse_options({"--lisp", "queens"}).options.lisp);
  EXPECT_FALSE(parse_options({"queens"}).options.lisp);
  EXPECT_FALSE(parse_options({"queens.lisp.code"}).options.lisp);
}

// A source of the Lisp runs on the roomy machine and machine code on the
// exact one, unless --machine says, wherever it stands.
TEST(RunnerOptions, TheMachineByTheKindOfProgram) {
  struct MachineCase {
    std::vector<std::string> arguments;
    MachineKind machine;
  };
  // The default can only be chosen once the whole line is read: in "queens.scm --machine=exact"
  // the program comes first, and its ending must not override the later option. When --machine is
  // given twice the last one wins, so exact followed by roomy gives roomy.
  const MachineCase cases[] = {
      {{"code"}, MachineKind::exact},
      {{"queens.lisp.code"}, MachineKind::exact},
      {{"queens.scm"}, MachineKind::roomy},
      {{"queens.lisp"}, MachineKind::roomy},
      {{"--lisp", "queens"}, MachineKind::roomy},
      {{"--machine=exact", "queens.scm"}, MachineKind::exact},
      {{"queens.scm", "--machine=exact"}, MachineKind::exact},
      {{"--lisp", "queens", "--machine", "exact"}, MachineKind::exact},
      {{"--machine=roomy", "code"}, MachineKind::roomy},
      {{"--machine=roomy", "--machine=exact", "code"}, MachineKind::exact},
      {{"--machine=exact", "--machine=roomy", "queens.scm"},
       MachineKind::roomy},
  };
  for (const MachineCase& c : cases) {
    std::string line;
    // Brackets keep the arguments apart in a failure's text, so " [--lisp] [queens]" cannot be
    // mistaken for one argument holding a space.
    for (const std::string& a : c.arguments) line += " [" + a + "]";
    const Parsed p = parse_options(c.arguments);
    ASSERT_EQ(p.action, Action::run) << line << ": " << p.error;
    EXPECT_EQ(p.options.machine, c.machine) << line;
  }
}

// Neither action needs a PROGRAM. In the second line "--cells=x" would be an error by itself, yet
// the -h before it decides the outcome.
TEST(RunnerOptions, HelpAndVersionWinOverTheRest) {
  EXPECT_EQ(parse_options({"--help"}).action, Action::help);
  EXPECT_EQ(parse_options({"code", "-h", "--cells=x"}).action, Action::help);
  EXPECT_EQ(parse_options({"--version"}).action, Action::version);
  EXPECT_EQ(parse_options({"-V"}).action, Action::version);
}

// The message is compared whole, so a change of wording in the parser needs the same change in
// these rows.
struct BadCase {
  std::vector<std::string> arguments;
  const char* message;
};

TEST(RunnerOptions, BadCommandLinesGiveOneClearMessage) {
  // Rows carry "code" unless the missing PROGRAM is their subject, so that its absence cannot be
  // the error reported. Likewise the rows on conflicts add --all or --count; otherwise "--jobs
  // needs --all or --count" would apply too. An unknown option is quoted without its value, as
  // '--cells-max' for "--cells-max=3", and a longer or shorter spelling is not matched to a known
  // name.
  const BadCase cases[] = {
      // missing values
      {{"code", "--cells"}, "option '--cells' needs a value"},
      {{"code", "--cells="}, "option '--cells' needs a value"},
      {{"code", "-a"}, "option '-a' needs a value"},
      {{"code", "--args"}, "option '--args' needs a value"},
      {{"code", "-o"}, "option '-o' needs a value"},
      {{"code", "-o", ""}, "option '-o' needs a file name"},
      {{"code", "--trace="}, "option '--trace=' needs a file name after '='"},
      {{"code", "--trace", "--trace-count"},
       "option '--trace-count' needs a value"},
      // numbers that are not numbers
      {{"code", "--cells", "many"}, "--cells: 'many' is not a number"},
      {{"code", "--cells", "12k"}, "--cells: '12k' is not a number"},
      {{"code", "--cells", " 12"}, "--cells: ' 12' is not a number"},
      {{"code", "--cells", "+12"}, "--cells: '+12' is not a number"},
      {{"code", "--cells", "0x10"}, "--cells: '0x10' is not a number"},
      {{"code", "--cells", "1.5"}, "--cells: '1.5' is not a number"},
      {{"code", "--cells", "-"}, "--cells: '-' is not a number"},
      // out of range: 0 cells, negative counts, overflow
      {{"code", "--cells", "0"},
       "--cells: '0' is out of range (1 to 33554432)"},
      {{"code", "--cells", "-0"},
       "--cells: '-0' is out of range (1 to 33554432)"},
      {{"code", "--cells", "33554433"},
       "--cells: '33554433' is out of range (1 to 33554432)"},
      {{"code", "--cells", "99999999999999999999999"},
       "--cells: '99999999999999999999999' is out of range (1 to 33554432)"},
      {{"code", "--cells", "-5"},
       "--cells: '-5' is out of range (1 to 33554432)"},
      {{"code", "--trace", "--trace-count", "-3"},
       "--trace-count: '-3' is out of range (1 to 18446744073709551615)"},
      {{"code", "--max-cycles", "0"},
       "--max-cycles: '0' is out of range (1 to 18446744073709551615)"},
      {{"code", "--max-cycles", "18446744073709551616"},
       "--max-cycles: '18446744073709551616' is out of range (1 to "
       "18446744073709551615)"},
      {{"code", "--all", "--max-answers=-1"},
       "--max-answers: '-1' is out of range (1 to 18446744073709551615)"},
      {{"code", "--trace", "--trace-from", "0"},
       "--trace-from: '0' is out of range (1 to 18446744073709551615)"},
      // unknown options and values where none is taken
      {{"code", "--frobnicate"}, "unknown option '--frobnicate'"},
      {{"code", "--cells-max=3"}, "unknown option '--cells-max'"},
      {{"code", "-x"}, "unknown option '-x'"},
      {{"code", "--all=yes"}, "option '--all' takes no value"},
      {{"code", "--trace-"}, "unknown option '--trace-'"},
      // operands
      {{}, "no PROGRAM given"},
      {{"--all"}, "no PROGRAM given"},
      {{"code", "args", "more"}, "unexpected operand 'more'"},
      {{"code", "args", "-a", "(1)"},
       "both ARGS and -a given; give one of them"},
      // options that need another
      {{"code", "--max-answers", "2"}, "--max-answers needs --all or --count"},
      {{"code", "--trace-from", "2"}, "--trace-from needs --trace"},
      {{"code", "--trace-count", "2"}, "--trace-count needs --trace"},
      // the search's options
      {{"code", "--path=012"}, "--path: '012' is not a string of 0 and 1"},
      {{"code", "--all", "--jobs=0"},
       "--jobs: '0' is out of range (1 to 1024)"},
      {{"code", "--jobs=4"}, "--jobs needs --all or --count"},
      {{"code", "--mpi"}, "--mpi needs --all or --count"},
      {{"code", "--all", "--jobs=2", "--mpi"}, "both --jobs and --mpi given"},
      {{"code", "--all", "--jobs=2", "--path=01"},
       "--path cannot be used with --jobs"},
      {{"code", "--count", "--jobs=2", "--trace"},
       "--trace cannot be used with --jobs"},
      {{"code", "--all", "--mpi", "--max-cycles=9"},
       "--max-cycles cannot be used with --mpi"},
      {{"code", "--trace-format=json"}, "--trace-format needs --trace"},
      {{"code", "--view-from=2"}, "--view-from needs --view"},
      {{"code", "--view-count=2"}, "--view-count needs --view"},
      {{"code", "--trace", "--trace-format=xml"},
       "option '--trace-format' takes 'text' or 'json', not 'xml'"},
      {{"code", "--view="}, "option '--view' needs a file name"},
      {{"code", "--view=p.html", "--view-count=0"},
       "--view-count: '0' is out of range (1 to 18446744073709551615)"},
  };
  for (const BadCase& c : cases) {
    std::string line;
    for (const std::string& a : c.arguments) line += " [" + a + "]";
    const Parsed p = parse_options(c.arguments);
    // These are EXPECT and not ASSERT, so one wrong row does not hide the rows after it.
    EXPECT_EQ(p.action, Action::error) << line;
    EXPECT_EQ(p.error, c.message) << line;
  }
}

// The usage text is part of the interface, so its first line is fixed to the letter, and the exit
// statuses are looked up as lines within it.
TEST(RunnerOptions, UsageListsEveryExitStatus) {
  const std::string text = usage_text();
  EXPECT_TRUE(
      text.starts_with("Usage: secdr-run [OPTION]... PROGRAM [ARGS]\n"));
  // The leading newline ties each text to the start of a line. Those for 2 and 3 also end with one
  // and so fix the whole line, while those for 0 and 130 leave the rest of the line open.
  for (const char* line :
       {"\n  0    a result", "\n  2    the command line is wrong\n",
        "\n  3    the pool ran out of cells\n", "\n  130  interrupted"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

}  // namespace

}  // namespace secdr::runner
