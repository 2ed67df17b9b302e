// A sweep over collection points: each program runs once in the full pool for
// its reference result, then in every pool size from the smallest that reads
// both files to the first that never collects. A forgotten root shows up at
// the one size where the collection falls on the allocation that needed it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/world.h"

namespace secdr::test {
namespace {

constexpr const char* kCheckLine = "[is286Enabled] 8026+ CPU not required.\n";

struct SweepProgram {
  std::string name;
  std::string code;
  std::string args;
};

// Add a row to sweep another program; the reference result is its run in
// the full pool.
const SweepProgram kPrograms[] = {
    {"subtract", "($ldf ($ld (0 . 0) $ld (0 . 1) $sub $rtn) $ap $stop)\n",
     "(10 3)\n"},
    {"factorial",
     "($ldf ($dum $ldc nil $ldf ($ld (0 . 0) $ldc 0 $eq $sel ($ldc 1 $join) "
     "($ld (0 . 0) $ldc nil $ld (0 . 0) $ldc 1 $sub $cons $ld (1 . 0) $ap "
     "$mul $join) $rtn) $cons $ldf ($ldc nil $ld (1 . 0) $cons $ld (0 . 0) "
     "$ap $rtn) $rap $rtn) $ap $stop)\n",
     "(5)\n"},
    {"cons", "($ldc nil $ldc 2 $cons $ldc 1 $cons $ldc 0 $cons $stop)\n",
     "(9)\n"},
    {"arithmetic",
     "($ldc nil $ldc 7 $ldc 2 $sub $cons $ldc 7 $ldc 2 $mul $cons $ldc 0 "
     "$ldc 7 $sub $ldc 2 $div $cons $ldc 3 $ldc 4 $add $cons $stop)\n",
     "(9)\n"},
    {"compositions",
     "($ldc nil $ldc ((1 2 3) 4 5) $cddar $cons $ldc ((1 2) 3) $car $cons "
     "$ldc (1 2) $cdr $cons $ldc (1 2 3 4 5) $cadddr $cons $stop)\n",
     "(9)\n"},
    {"tests",
     "($ldc nil $ldc (1 2) $ldc (1 2) $eq $cons $ldc 5 $ldc abc $lt $cons "
     "$ldc 5 $atom $cons $ldc nil $nada $cons $ldc $ap $sign $cons $stop)\n",
     "(9)\n"},
    {"closures",
     "($ldf ($ld (0 . 0)) $ldf ($ld (0 . 1)) $cons $ldf ($ldc 1) $cons "
     "$stop)\n",
     "(9)\n"},
    {"nested-calls",
     "($ldf ($ldc nil $ldc b $cons $ldf ($ld (1 . 1) $ld (0 . 0) $cons "
     "$ld (1 . 0) $cons $rtn) $ap $rtn) $ap $stop)\n",
     "(10 3)\n"},
    {"choice", "($sor ($ldc 1 $non) ($ldc 2 $join) $stop)\n", "(9)\n"},
    {"backtrack-after-success",
     "($sor ($ldc 1 $join) ($ldc 2 $join) $ldc 2 $eq $sel ($join) ($non) "
     "$stop)\n",
     "(9)\n"},
    {"nested-choice",
     "($sor ($ldc 1 $join) ($sor ($ldc 2 $join) ($ldc 3 $join) $join) "
     "$ldc 3 $eq $sel ($ldc three $join) ($non) $stop)\n",
     "(9)\n"},
    {"choice-keeps-environment",
     "($ldc nil $ldc a $cons $ldf ($sor ($ldc nil $ldc b $cons $ldf "
     "($ld (1 . 0) $non) $ap) ($ld (0 . 0) $join) $rtn) $ap $stop)\n",
     "(9)\n"},
    {"recipe", "($lde ($ldc 5 $upd) $ap0 $stop)\n", "(9)\n"},
    {"recipe-forced-twice",
     "($ldc nil $lde ($ldc 5 $upd) $cons $ldf ($ld (0 . 0) $ap0 $ld (0 . 0) "
     "$ap0 $add $rtn) $ap $stop)\n",
     "(9)\n"},
    {"recipe-after-backtracking",
     "($lde ($ldc 5 $upd) $sor ($ap0 $non) ($ap0 $join) $stop)\n", "(9)\n"},
    {"recipe-in-environment",
     "($ldf ($lde ($ld (0 . 1) $ldc 1 $add $upd) $ap0 $ldc 2 $mul $rtn) $ap "
     "$stop)\n",
     "(10 3)\n"},
    // Slots left set: the recipe of "$lde" and the forced pair of "$ap0"
    // and "$upd" are dropped from S while the run goes on allocating.
    {"slots-left-set",
     "($lde ($ldc 5 $upd) $sel ($join) ($join) $ldc nil $lde ($ldc 6 $upd) "
     "$cons $ldf ($ld (0 . 0) $ap0 $sel ($join) ($join) $ldc 1 $ldc 2 $cons "
     "$rtn) $ap $ldc 3 $ldc 4 $add $cons $stop)\n",
     "(9)\n"},
    {"rplaca",
     "($ldc x $ldc (1 2) $rplaca $cons $ldc y $ldc (3) $rplaca $cons $stop)\n",
     "(9)\n"},
    {"constants-not-copied",
     "($ldc nil $ldf ($ld (0 . 0) $ldc (1 2) $rplaca $rtn) $cons $ldf "
     "($ldc nil $ldc a $cons $ld (0 . 0) $ap $ldc nil $ldc b $cons "
     "$ld (0 . 0) $ap $cons $rtn) $ap $stop)\n",
     "(9)\n"},
    {"mutual-recursion",
     "($ldf ($dum $ldc nil $ldf ($ld (0 . 0) $ldc 0 $eq $sel ($ldc no $join) "
     "($ldc nil $ld (0 . 0) $ldc 1 $sub $cons $ld (1 . 0) $ap $join) $rtn) "
     "$cons $ldf ($ld (0 . 0) $ldc 0 $eq $sel ($ldc yes $join) ($ldc nil "
     "$ld (0 . 0) $ldc 1 $sub $cons $ld (1 . 1) $ap $join) $rtn) $cons $ldf "
     "($ldc nil $ld (1 . 0) $cons $ld (0 . 0) $ap $rtn) $rap $rtn) $ap "
     "$stop)\n",
     "(5)\n"},
    // Lists built and dropped in a loop; the list of the last round is kept.
    {"build-and-drop",
     "($ldf ($dum $ldc nil $ldf ($ld (0 . 0) $ldc 0 $eq $sel ($ldc nil "
     "$join) ($ldc nil $ld (0 . 0) $ldc 1 $sub $cons $ld (1 . 1) $ap "
     "$ld (0 . 0) $cons $join) $rtn) $cons $ldf ($ld (0 . 0) $ldc 1 $eq "
     "$sel ($ldc nil $ldc 4 $cons $ld (1 . 1) $ap $join) ($ldc nil $ldc 4 "
     "$cons $ld (1 . 1) $ap $sel ($join) ($join) $ldc nil $ld (0 . 0) $ldc 1 "
     "$sub $cons $ld (1 . 0) $ap $join) $rtn) $cons $ldf ($ldc nil "
     "$ld (1 . 0) $cons $ld (0 . 0) $ap $rtn) $rap $rtn) $ap $stop)\n",
     "(6)\n"},
    {"terminal-non", "($ldc 1 $ldc 2 $cons $non $stop)\n", "(9)\n"},
};

std::string centered(const std::string& label) {
  const std::size_t left = (79 - label.size()) / 2;
  return std::string(left, '-') + label +
         std::string(79 - left - label.size(), '-') + "\n";
}

void PrintTo(const SweepProgram& program, std::ostream* os) {
  *os << program.name;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool read_both_files(const RunResult& run) {
  return run.console.find("[evaluate]") != std::string::npos;
}

bool collected(const RunResult& run) {
  return run.console.find("marked    = ") != std::string::npos;
}

// "" when the run gave the reference result or ended with the machine's own
// out-of-memory line; otherwise what went wrong.
std::string judge(const RunResult& run, const std::string& reference_out) {
  if (run.exit_code != 0) return "exit code " + std::to_string(run.exit_code);
  if (ends_with(run.console, centered("[the end]"))) {
    if (run.out == reference_out) return "";
    return "another result: " + run.out;
  }
  const std::string dashes = std::string(79, '-') + "\n";
  for (const char* line :
       {"[conspair] OUT OF MEMORY!\n", "[consnumber] OUT OF MEMORY!\n"}) {
    // The collector's report stands just before the machine's line.
    if (ends_with(run.console, dashes + line) && run.out == kCheckLine)
      return "";
  }
  if (ends_with(run.console,
                centered("[evaluate]") + "[makeexp] OUT OF MEMORY!\n") &&
      run.out == kCheckLine) {
    return "";  // no cell left for S or the machine's two symbols
  }
  const std::size_t last_line = run.console.rfind(
      '\n', run.console.size() >= 2 ? run.console.size() - 2 : 0);
  return "ended with: " + run.console.substr(last_line + 1);
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Every example program of the project, read from its folder.
std::vector<SweepProgram> example_programs() {
  std::vector<SweepProgram> programs;
  const std::filesystem::path examples =
      std::filesystem::path(SECDR_SOURCE_DIR) / "examples";
  for (const auto& entry : std::filesystem::directory_iterator(examples)) {
    if (!std::filesystem::exists(entry.path() / "code") ||
        !std::filesystem::exists(entry.path() / "args")) {
      continue;
    }
    programs.push_back({"example-" + entry.path().filename().string(),
                        slurp(entry.path() / "code"),
                        slurp(entry.path() / "args")});
  }
  return programs;
}

class Sweep : public testing::TestWithParam<SweepProgram> {};

TEST_P(Sweep, EveryPoolSizeGivesTheResultOrRunsOut) {
  const SweepProgram& program = GetParam();
  const RunResult reference = run_program(program.code, program.args);
  ASSERT_EQ(reference.exit_code, 0);
  ASSERT_TRUE(ends_with(reference.console, centered("[the end]")))
      << reference.console;
  ASSERT_FALSE(collected(reference));
  ASSERT_GT(reference.out.size(), std::string(kCheckLine).size());

  int cells = 2;
  while (!read_both_files(run_program(program.code, program.args, cells))) {
    ++cells;
    ASSERT_LT(cells, 32767);
  }
  int sizes = 0;
  int collecting_sizes = 0;
  for (;; ++cells) {
    ASSERT_LT(cells, 32767);
    const RunResult run = run_program(program.code, program.args, cells);
    ++sizes;
    EXPECT_EQ(judge(run, reference.out), "") << "pool of " << cells << " cells";
    if (!collected(run) && read_both_files(run) && run.out == reference.out) {
      break;
    }
    if (collected(run) && run.out == reference.out) ++collecting_sizes;
  }
  // The sweep reached runs that collect and still give the result.
  EXPECT_GT(collecting_sizes, 0) << sizes << " pool sizes swept";
}

std::string test_name(const testing::TestParamInfo<SweepProgram>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Programs, Sweep, testing::ValuesIn(kPrograms),
                         test_name);
INSTANTIATE_TEST_SUITE_P(Examples, Sweep, testing::ValuesIn(example_programs()),
                         test_name);

}  // namespace
}  // namespace secdr::test
