// The run driver: which cycle runs, and the slices of an untraced run.
#include "host/answers.h"

#include <algorithm>
#include <utility>

namespace secdr {

void RunDriver::observe(CycleHook& hook) {
  hook_ = &hook;
  traced_.emplace(hook, limit_);
}

void RunDriver::limit(std::uint64_t cycles) {
  limit_ = cycles;
  left_ = cycles;
  if (cycles != 0) budgeted_.emplace(cycles);
  if (hook_ != nullptr) traced_.emplace(*hook_, limit_);
}

void RunDriver::slice(std::uint64_t cycles, std::function<void()> between) {
  slice_ = cycles;
  between_ = std::move(between);
}

// A traced run wins over slices, and slices win over the plain budget, because sliced() applies
// the limit itself through left_.
Outcome RunDriver::go(bool resume) {
  Machine& m = machine_;
  if (traced_) return resume ? m.resume(*traced_) : m.eval(*traced_);
  if (slice_ != 0) return sliced(resume);
  if (budgeted_) return resume ? m.resume(*budgeted_) : m.eval(*budgeted_);
  return resume ? m.resume() : m.eval();
}

Outcome RunDriver::sliced(bool resume) {
  Machine& m = machine_;
  bool started = false;
  for (;;) {
    // With a limit of 2500 and slices of 1000 the quotas are 1000, 1000 and 500.
    const std::uint64_t quota = limit_ == 0 ? slice_ : std::min(slice_, left_);
    BudgetedCycle cycle(quota);
    Outcome outcome;
    if (!started) {
      outcome = resume ? m.resume(cycle) : m.eval(cycle);
      started = true;
    } else {
      // Only the first slice may start or resume the run; later ones carry on from where the
      // budget stopped it.
      outcome = m.proceed(cycle);
    }
    // Charges only the cycles really run, so a stop inside a slice leaves the rest for the next
    // resume.
    if (limit_ != 0) left_ -= quota - cycle.left();
    if (outcome.stop != Stop::budget) return outcome;
    if (limit_ != 0 && left_ == 0) return outcome;
    between_();
  }
}

}  // namespace secdr
