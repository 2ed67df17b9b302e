// The instruction histogram: entry layout, field widths, share rounding and
// the whole report of a run.
#include "host/histogram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reader/signs.h"
#include "support/world.h"

namespace secdr::test {
namespace {

// Checks the instruction histogram at three levels: the helpers for field width and share
// rounding, the report built from hand-filled counters, and the report at the end of a real run.
// Most tests set a few entries of a Counters, pass it through report_of to get the console text,
// and split that with lines_of to compare single rows. The last test runs a program instead and
// compares everything after the histogram's label.
const std::string kRule(79, '-');

// A final newline ends the last line and adds no empty one, so "a\nb\n" and "a\nb" both give two
// lines. Blank lines in the middle are kept as empty strings.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The two expectations are not fatal, so the text is still returned and compared after one fails.
// The report must go to the console alone and must not end the run.
std::string report_of(const Counters& counters) {
  Outcome outcome = capture([&] { histogram(counters); });
  EXPECT_FALSE(outcome.halt);
  EXPECT_EQ(outcome.out, "");
  return outcome.console;
}

std::size_t op(Opcode opcode) { return static_cast<std::size_t>(opcode); }

TEST(Histogram, WorkedLine) {
  Counters counters;
  counters.cycles[op(Opcode::ADD)] = 20;
  counters.cycles[op(Opcode::AP)] = 3;
  counters.cycles[op(Opcode::STOP)] = 227;
  const std::string report = report_of(counters);
  const std::vector<std::string> lines = lines_of(report);
  // Fourteen rows of three entries, the rule and the total. This has to be fatal, since the
  // indexing below would otherwise read past the vector.
  ASSERT_EQ(lines.size(), 16u);
  // The counts sum to 250, so each count field is three wide: 20/250 is 0.08 and 3/250 is 0.012,
  // shown as 0.01.
  EXPECT_EQ(lines[0],
            "   $add  20 [0.08]       $ap   3 [0.01]      $ap0   0 [0.00]");
  EXPECT_EQ(lines[0].size(), 60u);
  EXPECT_EQ(lines[13],
            "  $stop 227 [0.91]      $sub   0 [0.00]      $upd   0 [0.00]");
  EXPECT_EQ(lines[14], kRule);
  EXPECT_EQ(lines[15], "total machine cycles = 250");
  // Checked on the raw text because lines_of gives the same lines with or without the last
  // newline.
  EXPECT_EQ(report.back(), '\n');
}

// The width comes from the digits of the total, not from the largest count: with a total of 10 the
// counts are 1 and 9, yet the fields are two wide.
TEST(Histogram, WidthFollowsTheTotal) {
  struct Case {
    std::uint64_t total;
    int width;
    const char* share;  // of the one "$add"
  };
  for (const Case c :
       {Case{1, 1, "1.00"}, Case{9, 1, "0.11"}, Case{10, 2, "0.10"},
        Case{99, 2, "0.01"}, Case{100, 3, "0.01"}, Case{250, 3, "0.00"},
        Case{999, 3, "0.00"}, Case{1000, 4, "0.00"},
        Case{5'000'000'000, 10, "0.00"}}) {
    EXPECT_EQ(decimal_width(c.total), c.width) << c.total;
    Counters counters;
    counters.cycles[op(Opcode::ADD)] = 1;
    // The totals start at 1, so this never wraps below zero; at 1 the stop count is simply 0.
    counters.cycles[op(Opcode::STOP)] = c.total - 1;
    const std::vector<std::string> lines = lines_of(report_of(counters));
    ASSERT_EQ(lines.size(), 16u) << c.total;
    const auto w = static_cast<std::size_t>(c.width);
    for (std::size_t k = 0; k < 14; ++k) {
      // An entry takes 15 + w characters: seven for the name, w for the count, six for the
      // bracketed share and two blanks. Three entries and two gaps of three blanks make 51 + 3w,
      // which is 60 for w = 3.
      EXPECT_EQ(lines[k].size(), 51 + 3 * w) << c.total << " line " << k;
    }
    const std::string pad(w - 1, ' ');
    EXPECT_EQ(lines[0].substr(0, 15 + w),
              "   $add " + pad + "1 [" + c.share + "]")
        << c.total;
    EXPECT_EQ(lines[1].substr(0, 15 + w), "  $bkpt " + pad + "0 [0.00]")
        << c.total;
    EXPECT_EQ(lines[15], "total machine cycles = " + std::to_string(c.total))
        << c.total;
  }
}

// The count is 2 to the 32nd, which would become 0 if cut to 32 bits. Its ten digits also widen
// the zero counts beside it.
TEST(Histogram, LongCountsAreWrittenInFull) {
  Counters counters;
  counters.cycles[op(Opcode::STOP)] = 4'294'967'296;  // beyond 32 bits
  const std::vector<std::string> lines = lines_of(report_of(counters));
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[13],
            "  $stop 4294967296 [1.00]      $sub          0 [0.00]"
            "      $upd          0 [0.00]");
  EXPECT_EQ(lines[15], "total machine cycles = 4294967296");
}

// Exact halves go up: 1/8 is 0.125 and gives 0.13, where rounding half to even would give 0.12.
// 29/200 is the delicate case, as 0.145 has no exact binary form and must still give 0.15.
TEST(Histogram, ShareRounding) {
  struct Case {
    std::uint64_t count;
    std::uint64_t total;
    const char* share;
  };
  for (const Case c : {
           Case{1, 8, "0.13"},
           Case{1, 16, "0.06"},
           Case{29, 200, "0.15"},
           Case{1, 3, "0.33"},
           Case{2, 3, "0.67"},
           Case{7, 8, "0.88"},
           Case{0, 1, "0.00"},
           Case{1, 1, "1.00"},
           Case{199, 200, "1.00"},
           Case{1, 200, "0.01"},
           Case{1, 201, "0.00"},
           Case{1, 1000, "0.00"},
           Case{1, 6, "0.17"},
           Case{1, 7, "0.14"},
           Case{3, 250, "0.01"},
           Case{20, 250, "0.08"},
           Case{1, 2, "0.50"},
           // Below 0.005 but 0.005 to twelve significant digits.
           Case{4'999'999'999'999'996, 1'000'000'000'000'000'000, "0.01"},
           // Below 0.005 also at twelve significant digits.
           Case{4'999'999'999'990'000, 1'000'000'000'000'000'000, "0.00"},
       }) {
    EXPECT_EQ(format_share(c.count, c.total), c.share)
        << c.count << "/" << c.total;
  }
}

// Each share is rounded by itself and nothing is adjusted to make a row add up: 1/8 and 7/8 print
// as 0.13 and 0.88, which sum to 1.01.
TEST(Histogram, SharesInTheReport) {
  struct Case {
    std::uint64_t add, ap, ap0;
    const char* first_line;
  };
  for (const Case c : {
           Case{1, 1, 1,
                "   $add 1 [0.33]       $ap 1 [0.33]      $ap0 1 [0.33]"},
           Case{1, 2, 0,
                "   $add 1 [0.33]       $ap 2 [0.67]      $ap0 0 [0.00]"},
           Case{1, 7, 0,
                "   $add 1 [0.13]       $ap 7 [0.88]      $ap0 0 [0.00]"},
       }) {
    Counters counters;
    counters.cycles[op(Opcode::ADD)] = c.add;
    counters.cycles[op(Opcode::AP)] = c.ap;
    counters.cycles[op(Opcode::AP0)] = c.ap0;
    EXPECT_EQ(lines_of(report_of(counters))[0], c.first_line);
  }
}

// The stop instruction is itself counted, so the total is 1 and its share is 1.00.
TEST(Histogram, ReportOfASingleStop) {
  const RunResult run = run_program("($stop)\n", "nil\n");
  EXPECT_EQ(run.exit_code, 0);
  const std::string label =
      std::string(34, '-') + "[histogram]" + std::string(34, '-') + "\n";
  const std::string end =
      std::string(35, '-') + "[the end]" + std::string(35, '-') + "\n";
  const std::size_t from = run.console.find(label);
  // Fatal, because adding the label's size to npos would wrap around to a meaningless position.
  ASSERT_NE(from, std::string::npos) << run.console;
  // The comparison runs to the end of the console text, so the closing line must also be the last
  // thing written there.
  EXPECT_EQ(run.console.substr(from + label.size()),
            "   $add 0 [0.00]       $ap 0 [0.00]      $ap0 0 [0.00]\n"
            "  $bkpt 0 [0.00]      $car 0 [0.00]      $cdr 0 [0.00]\n"
            "  $caar 0 [0.00]     $cadr 0 [0.00]     $cdar 0 [0.00]\n"
            "  $cddr 0 [0.00]    $cadar 0 [0.00]    $caddr 0 [0.00]\n"
            " $cddar 0 [0.00]    $cdddr 0 [0.00]   $cadddr 0 [0.00]\n"
            "$cddddr 0 [0.00]     $cons 0 [0.00]      $div 0 [0.00]\n"
            "   $dum 0 [0.00]       $eq 0 [0.00]     $atom 0 [0.00]\n"
            "  $nada 0 [0.00]   $number 0 [0.00]     $pair 0 [0.00]\n"
            "  $sign 0 [0.00]   $symbol 0 [0.00]     $join 0 [0.00]\n"
            "    $ld 0 [0.00]      $ldc 0 [0.00]      $lde 0 [0.00]\n"
            "   $ldf 0 [0.00]       $lt 0 [0.00]      $mul 0 [0.00]\n"
            "   $non 0 [0.00]      $rap 0 [0.00]      $rtn 0 [0.00]\n"
            "   $sel 0 [0.00]   $rplaca 0 [0.00]      $sor 0 [0.00]\n"
            "  $stop 1 [1.00]      $sub 0 [0.00]      $upd 0 [0.00]\n" +
                kRule + "\ntotal machine cycles = 1\n" + end);
  EXPECT_EQ(run.out, "[is286Enabled] 8026+ CPU not required.\nnil\n");
}

}  // namespace
}  // namespace secdr::test
