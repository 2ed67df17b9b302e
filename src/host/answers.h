// Running the loaded machine for its answers, the same way for every front
// end: the plain cycle, a cycle limit, or every cycle shown to the observers;
// taken in slices when the front end must look up between them (for a break
// key); and the loop that hands each answer on and resumes for the next.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "machine/cycle_policy.h"
#include "machine/machine.h"

namespace secdr {

class RunDriver {
 public:
  explicit RunDriver(Machine& machine) : machine_(machine) {}
  RunDriver(const RunDriver&) = delete;
  RunDriver& operator=(const RunDriver&) = delete;

  // Every cycle from now on passes `hook` (the traced cycle). Set before the
  // run starts, or between two stops.
  void observe(CycleHook& hook);
  // Back to the untraced cycle.
  void unobserve() { traced_.reset(); }
  // At most `cycles` instructions over the whole run (0: no limit); reaching
  // it stops the run with Stop::budget.
  void limit(std::uint64_t cycles);
  // An untraced run is taken in slices of `cycles`, with `between` called
  // after each slice (it may throw to end the run); a traced one leaves the
  // looking to its hook.
  void slice(std::uint64_t cycles, std::function<void()> between);

  // Runs from the loaded state to the first stop.
  Outcome first() { return go(false); }
  // After a stop: executes "$non" and runs to the next one.
  Outcome next() { return go(true); }

 private:
  Outcome go(bool resume);
  Outcome sliced(bool resume);

  Machine& machine_;
  CycleHook* hook_ = nullptr;
  std::optional<TracedCycle> traced_;
  std::uint64_t limit_ = 0;
  std::optional<BudgetedCycle> budgeted_;
  std::uint64_t slice_ = 0;
  std::function<void()> between_;
  std::uint64_t left_ = 0;  // of the limit, in a sliced run
};

// How the machine's part of a run ended, when it did not fail.
enum class End { answers, no_answer, breakpoint, budget };

struct Driven {
  End end = End::answers;
  std::uint64_t answers = 0;
  Outcome last{};
};

// The answer loop: runs to the first stop and hands each answer to
// `answer(machine)`; with `all`, resumes for the next until no choice is
// left or `max_answers` (0: no limit) have been given. A terminal "$non" is
// the result of a single run; to `all` it means that no choice is left.
template <class OnAnswer>
Driven drive(RunDriver& run, Machine& machine, bool all,
             std::uint64_t max_answers, OnAnswer answer) {
  Driven driven;
  Outcome outcome = run.first();
  for (;;) {
    driven.last = outcome;
    switch (outcome.stop) {
      case Stop::no_choice:
        if (all) {
          driven.end = driven.answers == 0 ? End::no_answer : End::answers;
          return driven;
        }
        [[fallthrough]];
      case Stop::stop:
        ++driven.answers;
        answer(machine);
        if (!all || driven.answers == max_answers) return driven;
        outcome = run.next();
        break;
      case Stop::breakpoint:
        driven.end = End::breakpoint;
        return driven;
      case Stop::budget:
        driven.end = End::budget;
        return driven;
    }
  }
}

}  // namespace secdr
