// The run that can be gone back in: its answers are the straight run's,
// windows written after the run has gone past them (from its checkpoints)
// show each cycle, its registers and the search's events as the structured
// trace of the straight run does, and its checkpoints stay within the
// bytes they are given.
#include "host/stepped_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/answers.h"
#include "host/json_trace.h"
#include "host/prepared_run.h"
#include "lisp/compiler.h"
#include "platform/text_sink.h"
#include "support/world.h"

namespace secdr {

namespace {

// The placements of n queens, one answer each: a search of many choices
// and backtracks, and in a small pool of many collections.
constexpr const char* kQueens = R"(
(define (queens n)
  (let place ((row 1) (placed '()))
    (if (> row n)
        placed
        (let ((col (an-integer-between 1 n)))
          (require (safe? col placed 1))
          (place (+ row 1) (cons col placed))))))
(define (an-integer-between lo hi)
  (require (<= lo hi))
  (amb lo (an-integer-between (+ lo 1) hi)))
(define (safe? col placed d)
  (or (null? placed)
      (and (not (= col (car placed)))
           (not (= (abs (- col (car placed))) d))
           (safe? col (cdr placed) (+ d 1)))))
(define (main n) (queens n))
)";
constexpr int kCells = 3000;

std::unique_ptr<PreparedRun> prepared(
    const lisp::Compiled& compiled, PoolSize cells = PoolSize(kCells),
    MachineKind world_kind = MachineKind::exact) {
  std::unique_ptr<PreparedRun> run;
  const test::Outcome outcome = test::capture([&] {
    run =
        std::make_unique<PreparedRun>(cells, Notation::lisp, false, world_kind);
    run->read(compiled.code, compiled.arguments, &compiled.map);
  });
  EXPECT_FALSE(outcome.halt.has_value());
  return run;
}

// What a trace shows of each cycle, by cycle: the instruction's text and
// the five registers' texts; and the choice each backtrack went back to.
struct Shown {
  std::map<std::uint64_t, std::string> cycles;
  std::map<std::uint64_t, std::string> backtracks;
  std::vector<std::string> answers;
};

std::uint64_t number_after(const std::string& line, const std::string& key) {
  const std::size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return UINT64_MAX;
  return std::stoull(line.substr(at + key.size() + 3));
}

Shown shown(const std::string& jsonl) {
  Shown s;
  std::map<std::uint64_t, std::string> texts;
  std::size_t start = 0;
  while (start < jsonl.size()) {
    std::size_t end = jsonl.find('\n', start);
    if (end == std::string::npos) end = jsonl.size();
    const std::string line = jsonl.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("{\"type\":\"text\"")) {
      const std::size_t at = line.find("\"text\":\"");
      texts[number_after(line, "id")] = line.substr(at + 7);
    } else if (line.starts_with("{\"type\":\"cycle\"")) {
      std::string text = texts.at(number_after(line, "code"));
      std::size_t at = line.find("\"texts\":[") + 9;
      for (int r = 0; r < 5; ++r) {
        const std::uint64_t id = std::stoull(line.substr(at));
        text += " | " + texts.at(id);
        at = line.find_first_of(",]", at) + 1;
      }
      s.cycles[number_after(line, "cycle")] = text;
    } else if (line.starts_with("{\"type\":\"backtrack\"")) {
      s.backtracks[number_after(line, "cycle")] =
          std::to_string(number_after(line, "choice"));
    } else if (line.starts_with("{\"type\":\"answer\"")) {
      s.answers.push_back(line.substr(line.find("\"text\":")));
    }
  }
  return s;
}

// The straight run: every answer, every cycle written.
struct Straight {
  Shown trace;
  std::vector<std::string> answers;
  std::uint64_t cycles = 0;
  bool grew = false;  // a collection grew the pool
};

// With `count`, only the cycles `from` to `from + count - 1` are written.
Straight straight(const lisp::Compiled& compiled,
                  MachineKind kind = MachineKind::roomy,
                  PoolSize cells = PoolSize(kCells),
                  MachineKind world_kind = MachineKind::exact,
                  std::uint64_t from = 1, std::uint64_t count = 0) {
  const auto run = prepared(compiled, cells, world_kind);
  Straight result;
  StringSink out;
  test::capture([&] {
    World& world = run->world;
    JsonTraceWriter writer(world.names, world.store, out, from, count);
    Observers observers;
    observers.add(writer);
    RunDriver driver(world.machine);
    driver.observe(observers);
    world.machine.set_kind(kind);
    world.machine.load(run->code(), run->arglist());
    drive(driver, world.machine, true, 0, [&](Machine& m) {
      StringSink line;
      run->print(line, m.result());
      result.answers.push_back(line.text());
      writer.result(world.counters.total(), line.text());
    });
    result.cycles = world.counters.total();
  });
  result.trace = shown(out.text());
  result.grew = out.text().find("\"pool\":") != std::string::npos;
  return result;
}

lisp::Compiled compiled(const char* arguments) {
  const lisp::Compiled c =
      lisp::compile(kQueens, "queens.scm", lisp::ArgumentList{arguments, "-a"});
  EXPECT_TRUE(c.ok());
  return c;
}

// Every answer of the run, asked one at a time in slices of `slice`
// cycles; `between` is called after each answer.
template <class Between>
std::vector<std::string> answers(SteppedRun& stepped, std::uint64_t slice,
                                 Between between) {
  std::vector<std::string> got;
  test::capture([&] {
    for (;;) {
      const SteppedRun::State state = stepped.advance(slice);
      if (state == SteppedRun::State::running) continue;
      if (state != SteppedRun::State::answer) break;
      got.push_back(stepped.answer_text());
      between();
      stepped.ask_next();
    }
  });
  return got;
}

TEST(SteppedRun, GivesTheAnswersOfTheStraightRun) {
  const lisp::Compiled c = compiled("(5)");
  const Straight want = straight(c);
  for (const std::uint64_t slice :
       {std::uint64_t{1}, std::uint64_t{977}, std::uint64_t{1} << 30}) {
    const auto run = prepared(c);
    SteppedRun stepped(*run, MachineKind::roomy, 0, UINT64_MAX, "queens.scm");
    EXPECT_EQ(answers(stepped, slice, [] {}), want.answers) << slice;
    EXPECT_EQ(stepped.state(), SteppedRun::State::no_answer);
    EXPECT_EQ(stepped.cycles(), want.cycles);
  }
}

// Windows anywhere in a run of several checkpoints, written while the run
// is between its answers and after it has ended, with the checkpoints
// thinned to a few.
// The roomy machine in a small pool of many collections that free cells,
// and the exact one, whose collections retain the cells they mark.
void windows(MachineKind kind, PoolSize cells) {
  constexpr std::uint64_t kInterval = 4096;
  const lisp::Compiled c = compiled("(6)");
  const Straight want = straight(c, kind, cells);
  ASSERT_GT(want.cycles, 16 * kInterval);
  ASSERT_GT(want.trace.backtracks.size(), 500u);
  const auto run = prepared(c, cells);
  const std::uint64_t pool_bytes =
      static_cast<std::uint64_t>(cells.cells()) * sizeof(Exp);
  SteppedRun stepped(*run, kind, 0, 3 * pool_bytes, "queens.scm", kInterval);
  // Called with the streams captured.
  const auto check = [&](std::uint64_t from, std::uint64_t count) {
    StringSink out;
    stepped.window(from, count, out);
    const Shown got = shown(out.text());
    const std::uint64_t last = std::min(from + count - 1, stepped.cycles());
    ASSERT_EQ(got.cycles.size(), last - from + 1) << from;
    for (const auto& [cycle, text] : got.cycles)
      ASSERT_EQ(text, want.trace.cycles.at(cycle)) << "cycle " << cycle;
    for (const auto& [cycle, choice] : got.backtracks) {
      if (cycle >= from && cycle <= last) {
        ASSERT_EQ(choice, want.trace.backtracks.at(cycle)) << cycle;
      }
    }
  };
  int windows = 0;
  const std::vector<std::string> got = answers(stepped, 50'000, [&] {
    // Back to the start, to a window across a checkpoint, and to the
    // cycles just before the answer.
    ++windows;
    check(1, 300);
    if (stepped.cycles() > 3 * kInterval) check(3 * kInterval - 100, 200);
    check(stepped.cycles() - 150, 150);
  });
  EXPECT_EQ(windows, 4);
  EXPECT_EQ(got, want.answers);
  EXPECT_EQ(stepped.cycles(), want.cycles);
  EXPECT_LE(stepped.checkpoints(), 4u);
  EXPECT_GT(stepped.interval(), kInterval);
  test::capture([&] {
    check(want.cycles / 2, 1000);
    check(want.cycles - 10, 100);
  });
}

TEST(SteppedRun, AWindowShowsTheCyclesOfTheStraightRun) {
  windows(MachineKind::roomy, PoolSize(kCells));
}

TEST(SteppedRun, AWindowShowsTheCyclesOfTheExactMachine) {
  windows(MachineKind::exact, PoolSize());
}

// A run that fails: the failure is where the straight run's is, and a
// window of its last cycles ends with the failed cycle.
TEST(SteppedRun, AFailedRunShowsItsLastCycles) {
  const lisp::Compiled c = lisp::compile(
      "(define (f n) (if (= n 0) (car n) (f (- n 1))))\n"
      "(define (main) (f 100000))\n",
      "f.scm", lisp::ArgumentList{"()", "-a"});
  ASSERT_TRUE(c.ok());
  const auto run = prepared(c);
  SteppedRun stepped(*run, MachineKind::roomy, 0, UINT64_MAX, "f.scm");
  test::capture([&] {
    while (stepped.advance(100'000) == SteppedRun::State::running) {
    }
  });
  ASSERT_EQ(stepped.state(), SteppedRun::State::failed);
  const std::uint64_t cycles = stepped.cycles();
  EXPECT_GT(cycles, SteppedRun::kFirstInterval);
  // A window before the failure leaves the run where it failed.
  StringSink early;
  test::capture([&] { stepped.window(5, 10, early); });
  EXPECT_EQ(shown(early.text()).cycles.size(), 10u);
  EXPECT_EQ(stepped.cycles(), cycles);
  EXPECT_EQ(stepped.state(), SteppedRun::State::failed);
  StringSink out;
  test::capture([&] { stepped.window(cycles - 9, 100, out); });
  const Shown got = shown(out.text());
  ASSERT_EQ(got.cycles.size(), 10u);
  EXPECT_EQ(got.cycles.rbegin()->first, cycles);
  EXPECT_TRUE(got.cycles.rbegin()->second.starts_with("\"$car\""))
      << got.cycles.rbegin()->second;
}

// A roomy pool that nobody named grows as the run's live cells do, and its
// collections leave the sweep to the allocations after them: a window
// from a checkpoint taken before a growth, or between a collection and
// the end of its sweep, shows the cycles of the straight run.
TEST(SteppedRun, AWindowOfAPoolThatGrew) {
  const lisp::Compiled c = lisp::compile(
      "(define (build n) (if (= n 0) '() (cons n (build (- n 1)))))\n"
      "(define (sum l) (if (null? l) 0 (+ (car l) (sum (cdr l)))))\n"
      "(define (main) (sum (build 20000)))\n",
      "grow.scm", lisp::ArgumentList{"()", "-a"});
  ASSERT_TRUE(c.ok());
  constexpr std::uint64_t kInterval = 4096;
  const Straight whole =
      straight(c, MachineKind::roomy, PoolSize(), MachineKind::roomy, 1, 1);
  ASSERT_TRUE(whole.grew);
  const auto run = prepared(c, PoolSize(), MachineKind::roomy);
  SteppedRun stepped(*run, MachineKind::roomy, 0, UINT64_MAX, "grow.scm",
                     kInterval);
  EXPECT_EQ(answers(stepped, 100'000, [] {}), whole.answers);
  ASSERT_EQ(stepped.cycles(), whole.cycles);
  for (std::uint64_t k = 1; k < 8; ++k) {
    const std::uint64_t from = whole.cycles * k / 8;
    const Straight want = straight(c, MachineKind::roomy, PoolSize(),
                                   MachineKind::roomy, from, 200);
    StringSink out;
    test::capture([&] { stepped.window(from, 200, out); });
    const Shown got = shown(out.text());
    ASSERT_EQ(got.cycles.size(), 200u) << from;
    EXPECT_EQ(got.cycles, want.trace.cycles) << from;
  }
}

// The cycle limit ends the run there, and only there.
TEST(SteppedRun, EndsAtTheCycleLimit) {
  const lisp::Compiled c = lisp::compile(
      "(define (loop n) (loop (+ n 1)))\n(define (main) (loop 0))\n", "l.scm",
      lisp::ArgumentList{"()", "-a"});
  ASSERT_TRUE(c.ok());
  const auto run = prepared(c);
  SteppedRun stepped(*run, MachineKind::roomy, 200'000, UINT64_MAX, "l.scm");
  SteppedRun::State state = SteppedRun::State::running;
  test::capture([&] {
    while ((state = stepped.advance(30'000)) == SteppedRun::State::running) {
    }
  });
  EXPECT_EQ(state, SteppedRun::State::limit);
  EXPECT_EQ(stepped.cycles(), 200'000u);
}

}  // namespace

}  // namespace secdr
