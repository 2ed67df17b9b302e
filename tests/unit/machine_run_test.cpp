// A run through the machine's own calls: load, eval and why it stopped,
// result, resume for the next answer, and the cycle policies with the trace
// hook.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "machine/cycle_policy.h"
#include "platform/text_sink.h"
#include "reader/printer.h"
#include "support/world.h"

namespace secdr::test {
namespace {

// A world with the machine loaded from two texts, and the machine's
// outcomes collected one run at a time.
class LoadedRun {
 public:
  // Reads both texts into the same world and loads them, so S starts as a list holding the
  // argument list, here ((9)) by default. `cells` sizes the pool; the tests that need collections
  // pass a small one.
  explicit LoadedRun(const std::string& code, const std::string& args = "(9)",
                     int cells = 2000)
      : world_(cells) {
    Exp* const program = world_.read(code);
    Exp* const arglist = world_.read(args);
    world_.machine().load(program, arglist);
  }

  // Runs `step` (an eval or a resume) with the streams captured.
  secdr::Outcome step(const std::function<secdr::Outcome(Machine&)>& step) {
    // Two types meet here: `secdr::Outcome` is the machine's own answer, while the unqualified
    // `Outcome` is what `capture` collects (console, output, halt). The initial value is only
    // returned when `step` halts before it can assign one, and then the expectation below has
    // already failed the test.
    secdr::Outcome result{Stop::stop};
    last_ = capture([&] { result = step(world_.machine()); });
    EXPECT_FALSE(last_.halt) << last_.console;
    return result;
  }

  std::string print(const Exp* e) {
    StringSink sink;
    Printer(world_.names()).printexp(sink, e);
    return sink.text();
  }
  std::uint64_t count(Opcode op) {
    return world_.program().counters.cycles[static_cast<std::size_t>(op)];
  }

  SmallWorld& world() { return world_; }
  const Outcome& last() const { return last_; }

 private:
  SmallWorld world_;
  // Replaced by every `step`, so a test that wants the console of several steps has to gather it
  // between them.
  Outcome last_;
};

// `load` wraps the argument list in a new one-element stack but puts the code into C as it stands,
// hence the pointer comparisons. E, D and R are all the store's one nil.
TEST(MachineRun, LoadSetsTheFiveRegisters) {
  SmallWorld world;
  Exp* const code = world.read("($stop)");
  Exp* const arglist = world.read("(1 2)");
  Machine& m = world.machine();
  m.load(code, arglist);
  EXPECT_EQ(m.C, code);
  ASSERT_TRUE(ispair(m.S));
  EXPECT_EQ(m.S->car, arglist);
  EXPECT_EQ(m.S->cdr, world.store().nil);
  for (Exp* r : {m.E, m.D, m.R}) EXPECT_EQ(r, world.store().nil);
}

TEST(MachineRun, EvalSaysWhyItStopped) {
  struct Case {
    const char* code;
    Stop stop;
    const char* result;  // the top of S; for a breakpoint, its two values
    const char* console;
  };
  // "$non" ends the run here because `load` leaves R at nil, so there is no alternative to go back
  // to; S keeps its 5. In the breakpoint case (a b) was pushed last and is therefore printed
  // first.
  const Case cases[] = {
      {"($ldc 5 $stop)", Stop::stop, "5", "[eval] _STOP reached.\n"},
      {"($ldc 5 $non)", Stop::no_choice, "5",
       "[eval] terminal _NON implies _STOP.\n"},
      {"($ldc 5 $ldc (a b) $bkpt $stop)", Stop::breakpoint, "(a b) 5",
       "[eval] _BKPT reached.\n"},
  };
  for (const Case& c : cases) {
    LoadedRun run(c.code);
    const secdr::Outcome outcome =
        run.step([](Machine& m) { return m.eval(); });
    EXPECT_EQ(outcome.stop, c.stop) << c.code;
    EXPECT_EQ(run.last().console, c.console) << c.code;
    EXPECT_EQ(run.last().out, "") << c.code;
    // A breakpoint hands back the top two values of S, and the same two pointers stay in slots 4
    // and 5. For the other stops `first` is null and the answer is read through `result`.
    if (c.stop == Stop::breakpoint) {
      EXPECT_EQ(run.print(outcome.first) + " " + run.print(outcome.second),
                c.result);
      EXPECT_EQ(outcome.first, run.world().machine().slot(4));
      EXPECT_EQ(outcome.second, run.world().machine().slot(5));
    } else {
      EXPECT_EQ(run.print(run.world().machine().result()), c.result);
      EXPECT_EQ(outcome.first, nullptr);
    }
  }
}

TEST(MachineRun, BreakpointWithAShortStackFailsAfterItsLine) {
  LoadedRun run("($bkpt $stop)", "(9)");
  // Uses `capture` directly, since `step` would report the expected halt as a failure. S holds one
  // value, the argument list, and a breakpoint needs two, so the run halts on the missing one
  // after its console line is out.
  Outcome outcome = capture([&] { run.world().machine().eval(); });
  ASSERT_TRUE(outcome.halt);
  EXPECT_EQ(outcome.console, "[eval] _BKPT reached.\n[car] arg not _pair! 0\n");
}

// Three answers, one at a time: each resume backtracks into the next
// alternative, and the last finds R empty.
TEST(MachineRun, ResumeGivesTheNextAnswer) {
  LoadedRun run("($sor ($ldc 1 $stop) ($sor ($ldc 2 $stop) ($ldc 3 $stop)))");
  std::vector<std::string> answers;
  secdr::Outcome outcome = run.step([](Machine& m) { return m.eval(); });
  // The result is printed before `resume`, because backtracking puts back the S saved with the
  // alternative and the current answer is gone from it.
  while (outcome.stop == Stop::stop) {
    answers.push_back(run.print(run.world().machine().result()));
    outcome = run.step([](Machine& m) { return m.resume(); });
  }
  EXPECT_EQ(outcome.stop, Stop::no_choice);
  EXPECT_EQ(run.last().console, "[eval] terminal _NON implies _STOP.\n");
  EXPECT_EQ(answers, (std::vector<std::string>{"1", "2", "3"}));
  // Each resume is a "$non" of its own.
  EXPECT_EQ(run.count(Opcode::NON), 3U);
  EXPECT_EQ(run.count(Opcode::STOP), 3U);
  // The first answer takes 3 cycles ($sor, $ldc, $stop), the second 4 ($non, $sor, $ldc, $stop),
  // the third 3 ($non, $ldc, $stop), and the last $non finds R empty: 3 + 4 + 3 + 1 = 11.
  EXPECT_EQ(run.world().program().counters.total(), 11U);
}

TEST(MachineRun, BudgetEndsTheRunBeforeTheNextFetch) {
  struct Case {
    std::uint64_t budget;
    Stop stop;
    const char* result;
  };
  for (const Case c : {Case{0, Stop::budget, "(9)"}, Case{1, Stop::budget, "1"},
                       Case{3, Stop::budget, "3"}, Case{4, Stop::stop, "3"},
                       Case{9, Stop::stop, "3"}}) {
    LoadedRun run("($ldc 1 $ldc 2 $ldc 3 $stop)");
    BudgetedCycle policy(c.budget);
    const secdr::Outcome outcome =
        run.step([&](Machine& m) { return m.eval(policy); });
    EXPECT_EQ(outcome.stop, c.stop) << "budget " << c.budget;
    EXPECT_EQ(run.print(run.world().machine().result()), c.result)
        << "budget " << c.budget;
    EXPECT_EQ(run.world().program().counters.total(),
              std::min<std::uint64_t>(c.budget, 4))
        << "budget " << c.budget;
    // The cycle counts the budget down in a local of its own and hands back
    // what is left when the run returns.
    EXPECT_EQ(policy.left(), c.budget - std::min<std::uint64_t>(c.budget, 4))
        << "budget " << c.budget;
  }
}

TEST(MachineRun, BudgetCountsOverResumes) {
  // Two answers need 3 + 3 cycles; a budget of 5 ends inside the second.
  LoadedRun run("($sor ($ldc 1 $stop) ($ldc 2 $stop))");
  // One policy serves both calls, so what `eval` uses is missing from `resume`. The first answer
  // takes 3 of the 5 cycles; the resume spends the other 2 on $non and $ldc 2, and the budget ends
  // before "$stop". That is why 2 is already on S.
  BudgetedCycle policy(5);
  EXPECT_EQ(run.step([&](Machine& m) { return m.eval(policy); }).stop,
            Stop::stop);
  EXPECT_EQ(run.step([&](Machine& m) { return m.resume(policy); }).stop,
            Stop::budget);
  EXPECT_EQ(policy.left(), 0U);
  EXPECT_EQ(run.print(run.world().machine().result()), "2");
}

// A run taken in slices of a few cycles: the same result, the same counts
// and the same console as one plain run.
TEST(MachineRun, ProceedTakesARunInSlices) {
  // The factorial of 7, with a collection now and then in 180 cells.
  const char* const code =
      "($ldf ($dum $ldc nil $ldf ($ld (0 . 0) $ldc 0 $eq $sel ($ldc 1 $join) "
      "($ld (0 . 0) $ldc nil $ld (0 . 0) $ldc 1 $sub $cons $ld (1 . 0) $ap "
      "$mul $join) $rtn) $cons $ldf ($ldc nil $ld (1 . 0) $cons $ld (0 . 0) "
      "$ap $rtn) $rap $rtn) $ap $stop)";
  LoadedRun whole(code, "(7)", 180);
  EXPECT_EQ(whole.step([](Machine& m) { return m.eval(); }).stop, Stop::stop);
  ASSERT_EQ(whole.print(whole.world().machine().result()), "5040");
  // Makes sure that the plain run did collect; otherwise the slices would be compared without a
  // collection among them.
  ASSERT_NE(whole.last().console.find("marked    = "), std::string::npos);
  for (const std::uint64_t slice : {1U, 7U, 1000U}) {
    LoadedRun sliced(code, "(7)", 180);
    BudgetedCycle first(slice);
    secdr::Outcome outcome =
        sliced.step([&](Machine& m) { return m.eval(first); });
    std::string console = sliced.last().console;
    int slices = 1;
    while (outcome.stop == Stop::budget) {
      // A policy's budget is not refilled between calls, so each slice needs a new one.
      BudgetedCycle next(slice);
      outcome = sliced.step([&](Machine& m) { return m.proceed(next); });
      console += sliced.last().console;
      ++slices;
    }
    EXPECT_EQ(outcome.stop, Stop::stop) << slice;
    EXPECT_EQ(sliced.print(sliced.world().machine().result()),
              whole.print(whole.world().machine().result()))
        << slice;
    EXPECT_EQ(sliced.world().program().counters.cycles,
              whole.world().program().counters.cycles)
        << slice;
    EXPECT_EQ(console, whole.last().console) << slice;
    const std::uint64_t total = whole.world().program().counters.total();
    // Rounded up: with slices of 7, a total of 14 gives 20 / 7 = 2 and a total of 15 gives 21 / 7
    // = 3. A last slice that is used up exactly by "$stop" ends in `Stop::stop`, so no empty slice
    // follows.
    EXPECT_EQ(static_cast<std::uint64_t>(slices), (total + slice - 1) / slice)
        << slice;
  }
}

// Writes one line for each call of the hook.
class Recorder final : public CycleHook {
 public:
  // Keeps a reference only, so the run must outlive the recorder.
  explicit Recorder(LoadedRun& run) : run_(run) {}

  void instruction(std::uint64_t cycle, const Exp* instruction,
                   const Registers& r) override {
    // The registers are turned into text at once, because the following cycles change them.
    lines.push_back(std::to_string(cycle) + " " + run_.print(instruction) +
                    " S=" + run_.print(r.S) + " E=" + run_.print(r.E) +
                    " C=" + run_.print(r.C) + " D=" + run_.print(r.D) +
                    " R=" + run_.print(r.R));
  }
  void collection() override {
    const CellStore& store = run_.world().store();
    lines.push_back("collection " + std::to_string(store.last_marked()) + " " +
                    std::to_string(store.last_collected()));
  }
  void backtrack(const Registers& r) override {
    lines.push_back("backtrack S=" + run_.print(r.S) + " C=" + run_.print(r.C));
  }

  std::vector<std::string> lines;

 private:
  LoadedRun& run_;
};

TEST(MachineRun, TraceSeesTheRegistersAsTheCycleHoldsThem) {
  LoadedRun run("($ldf ($ld (0 . 0) $rtn) $ap $stop)", "(7)");
  Recorder recorder(run);
  TracedCycle policy(recorder);
  EXPECT_EQ(run.step([&](Machine& m) { return m.eval(policy); }).stop,
            Stop::stop);
  EXPECT_EQ(
      recorder.lines,
      (std::vector<std::string>{
          "1 $ldf S=((7)) E=nil C=(($ld (0 . 0) $rtn) $ap $stop) D=nil R=nil",
          "2 $ap S=((($ld (0 . 0) $rtn)) (7)) E=nil C=($stop) D=nil R=nil",
          "3 $ld S=nil E=((7)) C=((0 . 0) $rtn) D=(nil nil ($stop)) R=nil",
          "4 $rtn S=(7) E=((7)) C=nil D=(nil nil ($stop)) R=nil",
          "5 $stop S=(7) E=nil C=nil D=nil R=nil",
      }));
  EXPECT_EQ(policy.cycles(), 5U);
}

TEST(MachineRun, TraceHearsOfBacktracksAndResumes) {
  LoadedRun run("($sor ($ldc 1 $non) ($ldc 2 $stop))");
  Recorder recorder(run);
  TracedCycle policy(recorder);
  EXPECT_EQ(run.step([&](Machine& m) { return m.eval(policy); }).stop,
            Stop::stop);
  EXPECT_EQ(run.step([&](Machine& m) { return m.resume(policy); }).stop,
            Stop::no_choice);
  // "$sor" saves S, E, the second branch and D on R, in that order. The backtrack line comes after
  // they are restored, so it shows the old S and the new C. Cycle numbers run on through the
  // resume, and its $non gives no backtrack line because R is nil.
  EXPECT_EQ(recorder.lines,
            (std::vector<std::string>{
                "1 $sor S=((9)) E=nil C=(($ldc 1 $non) ($ldc 2 $stop)) "
                "D=nil R=nil",
                "2 $ldc S=((9)) E=nil C=(1 $non) D=(nil) R=(((9)) nil ($ldc 2 "
                "$stop) (nil))",
                "3 $non S=(1 (9)) E=nil C=nil D=(nil) R=(((9)) nil ($ldc 2 "
                "$stop) (nil))",
                "backtrack S=((9)) C=($ldc 2 $stop)",
                "4 $ldc S=((9)) E=nil C=(2 $stop) D=(nil) R=nil",
                "5 $stop S=(2 (9)) E=nil C=nil D=(nil) R=nil",
                // The resume: its "$non" is shown like a fetched one.
                "6 $non S=(2 (9)) E=nil C=nil D=(nil) R=nil",
            }));
}

TEST(MachineRun, TraceHearsOfEachCollection) {
  // Counting to 300 in a pool that holds little more than the code: each
  // step drops the cells of the one before, and the pool collects again and
  // again.
  std::string code = "($ldc 0";
  // The code becomes a list of 2 + 300 * 3 + 1 = 903 elements, so its pairs alone take 903 of the
  // 1900 cells and stay in use until the run has passed them.
  for (int k = 0; k < 300; ++k) code += " $ldc 1 $add";
  code += " $stop)";
  LoadedRun run(code, "(9)", 1900);
  Recorder recorder(run);
  TracedCycle policy(recorder);
  EXPECT_EQ(run.step([&](Machine& m) { return m.eval(policy); }).stop,
            Stop::stop);
  EXPECT_EQ(run.print(run.world().machine().result()), "300");
  std::vector<std::string> heard;
  for (const std::string& line : recorder.lines) {
    // A prefix test; instruction lines start with a cycle number and cannot match.
    if (line.rfind("collection ", 0) == 0) heard.push_back(line);
  }
  // Each report on the console, as the hook heard of it.
  std::vector<std::string> reports;
  const std::string& console = run.last().console;
  int marked = 0;
  int collected = 0;
  for (std::size_t at = console.find("marked    = "); at != std::string::npos;
       at = console.find("marked    = ", at + 1)) {
    // Both numbers must be read, or the values of the previous report would be pushed again.
    ASSERT_EQ(
        std::sscanf(console.c_str() + at, "marked    = %d\ncollected = %d",
                    &marked, &collected),
        2);
    reports.push_back("collection " + std::to_string(marked) + " " +
                      std::to_string(collected));
  }
  // Without this, two empty lists would pass the comparison below.
  EXPECT_GT(reports.size(), 2U);
  EXPECT_EQ(heard, reports);
}

}  // namespace
}  // namespace secdr::test
