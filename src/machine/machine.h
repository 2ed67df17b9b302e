// The S.E.C.D.R machine: its registers, its two symbols and scratch slots,
// and the parts of the run that are not on the cycle's hot path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "cells/cell_store.h"
#include "cells/roots.h"
#include "instructions/opcode.h"
#include "machine/counters.h"
#include "machine/cycle_policy.h"

namespace secdr {

class NameTable;

// What the collector marks from for the machine, besides nil: its registers,
// its two symbols and its 14 scratch slots, numbered 1 to 14 as the machine
// numbers them, in that order.
struct MachineState : RootHolder {
  static constexpr int kSlots = 14;

  Exp* S = nullptr;
  Exp* E = nullptr;
  Exp* C = nullptr;
  Exp* D = nullptr;
  Exp* R = nullptr;
  Exp* omega = nullptr;
  Exp* nonnil = nullptr;

  Exp*& slot(int number) { return scratch_[static_cast<std::size_t>(number)]; }
  Exp* slot(int number) const {
    return scratch_[static_cast<std::size_t>(number)];
  }

  void visit_roots(RootVisitor& visitor) const override;

 private:
  std::array<Exp*, kSlots + 1> scratch_{};  // entry 0 is unused
};

// The machine's line when "$bkpt" stops it; the two values follow it.
inline constexpr std::string_view kBreakpointLine = "[eval] _BKPT reached.";

// Why eval (or resume) returned.
enum class Stop : std::uint8_t {
  stop,        // "$stop" ran
  no_choice,   // "$non" found R empty
  breakpoint,  // "$bkpt" ran: its two values are in the outcome
  budget,      // the cycle's policy ended the run before the next fetch
};

struct Outcome {
  Stop stop;
  // For Stop::breakpoint, the two top elements of S, which "$bkpt" also
  // leaves in slots 4 and 5; null otherwise.
  Exp* first = nullptr;
  Exp* second = nullptr;
};

// The registers, omega, nonnil and the slots (MachineState) hold the machine's
// state whenever the collector runs and when eval has returned; while the
// cycle runs, it keeps S, E, C and D in its own locals (evaluator.h).
//
// A run: load, then eval, then result. The machine writes its own console
// lines ("[eval] _STOP reached." and the like) and prints nothing else: the
// caller reports the outcome. Failures end the run by throwing Halt after
// their one line, as everywhere.
class Machine : public MachineState {
 public:
  // Pairs open at once while "$eq" compares through cars; one more ends the
  // run with the stack-overflow report.
  static constexpr std::size_t kMaxEqualDepth = 10'000;
  // The slot that holds a partial result while its last cell is made; no
  // instruction leaves it set.
  static constexpr int kPartial = 3;

  Machine(CellStore& store, NameTable& names, Counters& counters)
      : store_(store), names_(names), counters_(counters) {
    compare_stack_.reserve(kMaxEqualDepth);
  }

  // C = code, S = (arglist), E = D = R = nil. The one pair of S is taken
  // with makeexp, so loading never collects.
  void load(Exp* code, Exp* arglist);

  // Starts a run from the loaded registers (interns "_omega" and
  // "_non_nil", sets the slots to nil) and runs the cycle until the machine
  // stops, or the policy ends the run.
  Outcome eval();
  Outcome eval(BudgetedCycle& policy);
  Outcome eval(TracedCycle& policy);

  // After eval or resume has returned: goes on from the state the machine
  // stopped in by executing "$non", counted and shown to the policy like a
  // fetched instruction. So it gives the next answer of a search, or
  // Stop::no_choice (with the terminal "$non" line) when R is empty.
  Outcome resume();
  Outcome resume(BudgetedCycle& policy);
  Outcome resume(TracedCycle& policy);

  // After Stop::budget: goes on from the state where the policy ended the
  // run, with the next fetch (no "$non", and the start of a run is not
  // repeated). So a run can be taken in slices, a fresh BudgetedCycle for
  // each, with the counts going on.
  Outcome proceed();
  Outcome proceed(BudgetedCycle& policy);
  Outcome proceed(TracedCycle& policy);

  // Which machine the next eval, resume or proceed runs (exact unless set).
  void set_kind(MachineKind kind) { kind_ = kind; }
  MachineKind kind() const { return kind_; }

  // The value on top of S: the result of a run that stopped.
  Exp* result() const { return car(S); }

  // A fuzzing-only bound on the pairs that one "$eq" may compare; the
  // program never sets it. Past it the comparison gives up as unequal, so a
  // fuzzer is not held for hours by structures that share their parts.
  void set_equal_work_limit(std::uint64_t pairs) { equal_work_limit_ = pairs; }

  bool isequal(Exp* x, Exp* y);
  bool isless(const Exp* x, const Exp* y) const;

 private:
  template <class Policy, MachineKind kKind>
  friend class Evaluator;

  template <class Policy, bool kResume>
  Outcome run(Policy& policy);
  void start();

  // Collects from the machine's state; fails with `out_of_memory` when no
  // cell was freed. Returns the new free-chain top. The exact machine's
  // collection retains what it finds reachable; the roomy one's frees every
  // cell that is not.
  // The free chain's lowest cell may only stand above cells that the pool
  // has not linked yet: then those are linked instead, nothing collects,
  // and refill_collected_ is false.
  Exp* refill(const char* out_of_memory);
  Exp* refill_freeing(const char* out_of_memory);
  bool refill_collected_ = false;
  // Whether the roomy machine's cycle begins with "$non" (resume).
  bool resuming_ = false;
  // The two ends of a run other than "$stop", off the cycle: the line of a
  // terminal "$non"; the steps of "$bkpt", its line and the two top elements
  // of S into slots 4 and 5. Each records in stopped_ why the machine stops:
  // stored in the cycle, the reason is a constant that the compiler would
  // keep in a host register through the whole loop.
  [[gnu::cold]] void terminal_non();
  [[gnu::cold]] void breakpoint();
  // The failure of a fetch that found no sign.
  [[noreturn]] static void fail_fetch(const Exp* nextexp);
  // The walk of isequal once both sides are pairs.
  bool isequal_pairs(Exp* x, Exp* y);
  bool isless_names(const Exp* x, const Exp* y) const;

  CellStore& store_;
  NameTable& names_;
  Counters& counters_;
  // Why the cycle stopped: Stop::stop unless terminal_non or breakpoint
  // said otherwise.
  // How many instructions that write slot 1, and slot 6, had run when
  // "$upd" last left those slots set (Evaluator::note_left_slots).
  std::uint64_t slot1_users_ = 0;
  std::uint64_t slot6_users_ = 0;
  Stop stopped_ = Stop::stop;
  MachineKind kind_ = MachineKind::exact;
  std::uint64_t equal_work_limit_ = UINT64_MAX;
  std::vector<std::pair<Exp*, Exp*>> compare_stack_;
};

// Two atoms of the same kind and payload; a pair is never the same atom.
inline bool same_atom(const Exp* a, const Exp* b) {
  if (exptype(a) != exptype(b)) return false;
  switch (exptype(a)) {
    case ExpType::symbol:
      return index(a) == index(b);
    case ExpType::number:
      return value(a) == value(b);
    case ExpType::sign:
      return key(a) == key(b);
    case ExpType::pair:
      break;
  }
  return false;
}

// Atoms compare at once; two pairs need the walk.
inline bool Machine::isequal(Exp* x, Exp* y) {
  if (ispair(x) && ispair(y)) return isequal_pairs(x, y);
  return same_atom(x, y);
}

// Numbers before symbols; numbers by value, symbols by name.
inline bool Machine::isless(const Exp* x, const Exp* y) const {
  if (isnumber(x) && issymbol(y)) return true;
  if (isnumber(x) && isnumber(y)) return value(x) < value(y);
  if (issymbol(x) && issymbol(y)) return isless_names(x, y);
  return false;
}

// Element k of the list l, counted from 0, with 16-bit wrap-around of k.
inline Exp* nth(std::int16_t k, Exp* l) {
  // A negative k wraps around in 16 bits, so the walk ends within 65,535
  // steps even on a cyclic list. Most positions name frame 0 or element 0,
  // so the straight path is the one without the walk.
  while (k != 0) {
    [[unlikely]] l = cdr(l);
    k = static_cast<std::int16_t>(k - 1);
  }
  return car(l);
}

// The value at position p = (i . j) of the environment env.
inline Exp* locate(Exp* p, Exp* env) {
  // The element's number is taken first.
  const auto j = static_cast<std::int16_t>(value(cdr(p)));
  const auto i = static_cast<std::int16_t>(value(car(p)));
  return nth(j, nth(i, env));
}

}  // namespace secdr
