// Instructions whose cases differ only in their operands, one table each:
// the positions that "$ld" locates, and "$div". Each case is a whole run in
// a fresh machine: its result, or the last line the run wrote before it
// ended.
#include <gtest/gtest.h>

#include <string>

#include "support/world.h"

namespace secdr::test {
namespace {

struct RunCase {
  const char* code;
  const char* args;
  const char* result;  // nullptr: the run ends with `line` (exit code 0)
  const char* line;
};

void run_table(const RunCase* begin, const RunCase* end) {
  for (const RunCase* c = begin; c != end; ++c) {
    SmallWorld world;
    Exp* const code = world.read(c->code);
    Exp* const arglist = world.read(c->args);
    ASSERT_NE(code, nullptr) << c->code;
    Outcome outcome = capture([&] {
      world.machine().load(code, arglist);
      world.machine().eval();
    });
    if (c->result != nullptr) {
      ASSERT_FALSE(outcome.halt) << c->code << "\n" << outcome.console;
      EXPECT_EQ(world.print(world.machine().result()), c->result) << c->code;
      continue;
    }
    ASSERT_TRUE(outcome.halt) << c->code;
    EXPECT_EQ(outcome.halt->exit_code, 0) << c->code;
    const std::string& console = outcome.console;
    ASSERT_FALSE(console.empty()) << c->code;
    const std::size_t start = console.rfind('\n', console.size() - 2);
    EXPECT_EQ(console.substr(start == std::string::npos ? 0 : start + 1),
              std::string(c->line) + "\n")
        << c->code;
  }
}

TEST(Instructions, LdPositions) {
  const RunCase cases[] = {
      // Element 1 of frame 1, from a closure called inside a closure.
      {"($ldf ($ldc nil $ldc b $cons $ldf ($ld (1 . 1) $ld (0 . 0) $cons "
       "$rtn) $ap $rtn) $ap $stop)",
       "(10 3)", "(b . 3)", nullptr},
      {"($ldf ($ld (0 . 1) $rtn) $ap $stop)", "(10 3)", "3", nullptr},
      // Past the end of the frame, and far past it.
      {"($ldf ($ld (0 . 2) $rtn) $ap $stop)", "(10 3)", nullptr,
       "[car] arg not _pair! 0"},
      {"($ldf ($ld (0 . 5) $rtn) $ap $stop)", "(10 3)", nullptr,
       "[cdr] arg not _pair! 0"},
      // A negative element wraps around in 16 bits: a walk past the end.
      {"($ldf ($ld (0 . -1) $rtn) $ap $stop)", "(10 3)", nullptr,
       "[cdr] arg not _pair! 0"},
      // At top level E is nil: no frame 0, no frame 1.
      {"($ld (0 . 0) $stop)", "(9)", nullptr, "[car] arg not _pair! 0"},
      {"($ld (1 . 0) $stop)", "(9)", nullptr, "[cdr] arg not _pair! 0"},
      // A frame past the end of E inside two calls.
      {"($ldc nil $ldc b $cons $ldf ($ldc nil $ldc a $cons $ldf ($ld (1 . 0) "
       "$ld (0 . 0) $cons $ld (2 . 1) $cons $rtn) $ap $rtn) $ap $stop)",
       "(10 3)", nullptr, "[car] arg not _pair! 0"},
      // The position is not a pair of numbers.
      {"($ld (0 1) $stop)", "(9)", nullptr, "[value] arg not _number!"},
      {"($ld 5 $stop)", "(9)", nullptr, "[cdr] arg not _pair! 1"},
  };
  run_table(std::begin(cases), std::end(cases));
}

TEST(Instructions, Div) {
  const RunCase cases[] = {
      // The second element of S is the dividend; the quotient truncates.
      {"($ldc 7 $ldc 2 $div $stop)", "(9)", "3", nullptr},
      {"($ldc 0 $ldc 7 $sub $ldc 2 $div $stop)", "(9)", "-3", nullptr},
      {"($ldc 7 $ldc -2 $div $stop)", "(9)", "-3", nullptr},
      {"($ldc -7 $ldc -2 $div $stop)", "(9)", "3", nullptr},
      // The one quotient that does not fit in 32 bits wraps to itself.
      {"($ldc -32768 $ldc 256 $mul $ldc 256 $mul $ldc -1 $div $stop)", "(9)",
       "-2147483648", nullptr},
      {"($ldc 7 $ldc 0 $div $stop)", "(9)", nullptr,
       "[do_div] ZERO DIVIDE ATTEMPT!"},
      // Both kinds are checked before the divisor is.
      {"($ldc a $ldc 0 $div $stop)", "(9)", nullptr,
       "[do_div] arg(s) not _number(s)!"},
      {"($ldc 7 $ldc a $div $stop)", "(9)", nullptr,
       "[do_div] arg(s) not _number(s)!"},
  };
  run_table(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace secdr::test
