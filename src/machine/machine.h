// The S.E.C.D.R machine: its registers, its two symbols and scratch slots,
// and the parts of the run that are not on the cycle's hot path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cells/cell_store.h"
#include "cells/roots.h"
#include "instructions/opcode.h"
#include "machine/counters.h"
#include "machine/cycle_policy.h"
#include "platform/halt.h"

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

// A path of choices that a run follows from its start: the k-th "$sor" of
// the run takes the alternative that character k of `bits` names ('0' the
// first, '1' the second) and leaves no choice point. The machine consults
// it only inside "$sor", and forgets it once the last bit is taken, unless
// `stop_past` asks the first "$sor" past the path to stop the run instead
// (Stop::stop with `stopped_at_choice`), so that a caller sees where the run
// branches. Each choice from number `watch` on (counted from 0) shows, before
// it is taken, the choice point "$sor" made for it (S, E, the second
// alternative, D with the join entry) and the first alternative to
// `watched`. With `track_past`, each choice past the path makes its choice
// point as a run that follows no path does, and shows it to `past`, which
// may have it dropped (the first alternative is then taken alone).
class ChoicePath {
 public:
  static constexpr std::size_t kNoWatch = static_cast<std::size_t>(-1);

  explicit ChoicePath(std::string path) : bits(std::move(path)) {}
  virtual ~ChoicePath() = default;
  ChoicePath(const ChoicePath&) = delete;
  ChoicePath& operator=(const ChoicePath&) = delete;

  // Every bit has been taken.
  bool consumed() const { return taken == bits.size(); }

  std::string bits;
  std::size_t taken = 0;
  std::size_t watch = kNoWatch;
  bool stop_past = false;
  bool stopped_at_choice = false;
  // The run's cycles when the last bit was taken (0 for an empty path).
  std::uint64_t cycles_taken = 0;
  // Set by `watched`: the choice it was shown ends the run instead of being
  // taken (Stop::stop with `stopped_at_choice`), its choice point dropped.
  bool end_here = false;
  bool track_past = false;

 private:
  friend class Machine;
  virtual void watched(Exp* choice_point, Exp* first) {
    (void)choice_point;
    (void)first;
  }
  // True to keep the choice point.
  virtual bool past(Exp* choice_point) {
    (void)choice_point;
    return true;
  }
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

  // The run from the next eval follows `path` (null: none), which must
  // outlive it.
  void follow(ChoicePath* path) {
    path_ = path != nullptr &&
                    (!path->consumed() || path->stop_past || path->track_past)
                ? path
                : nullptr;
  }

  // Which machine the next eval, resume or proceed runs (exact unless set).
  void set_kind(MachineKind kind) { kind_ = kind; }
  MachineKind kind() const { return kind_; }

  // The machine's whole state after eval, resume or proceed has returned
  // (not after a failure): the registers, symbols and slots, and what the
  // next cycle reads of the ones before it. With the pool's copy
  // (CellStore::Copy) and the counts, restore puts a run back where it
  // was, so that it runs on from there as it ran the first time.
  struct Copy;
  Copy copy() const;
  void restore(const Copy& copy);
  // The value on top of S: the result of a run that stopped.
  Exp* result() const { return car(S); }

  // After a run that failed (a Halt out of eval, resume or proceed): the
  // registers as the last cycle that began found them, C past its sign;
  // the Halt names that cycle's instruction. The cycle failed, or the
  // fetch after it did (at_fetch of the Halt's kind), and then S, E, C, D
  // and R are where that cycle left them; otherwise they are these.
  const Registers& failed_cycle() const { return failed_cycle_; }

  // Where a failure stood when the registers cannot tell: the code C held
  // past a sign no longer finds it.
  // - "$rtn" or "$upd" that ran out of cells (C past its sign is nil at
  //   the end of its list): its sign; null after any other failure.
  const Exp* failed_sign() const { return failed_sign_; }
  // - A failed fetch right after a call ("$ap", "$ap0", "$rap") that went
  //   to code that is none: the call's opcode and the code after its sign
  //   (which its call entry on D holds, or, for the roomy machine's "$ap",
  //   the machine kept); opcode -1 after any other failure.
  struct FailedCall {
    int op = -1;
    const Exp* rest = nullptr;
  };
  const FailedCall& failed_call() const { return failed_call_; }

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
  // has not linked yet, or (roomy) not swept since the last collection:
  // then those are linked instead, nothing collects, and refill_collected_
  // is false.
  // `instruction` is the opcode of the instruction that allocates.
  Exp* refill(Failure out_of_memory, std::uint8_t instruction);
  Exp* refill_freeing(Failure out_of_memory, std::uint8_t instruction);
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
  // A "$sor" while a path is followed, once it has made its choice point
  // (on top of R) and C is its first alternative: takes the choice point
  // off R and returns the bit to take (0 or 1), or -1 when the run is to
  // stop before the choice. Off the cycle.
  [[gnu::cold]] int take_choice(Exp* first);
  // The failure of a fetch that found no sign at the head of C: the
  // registers, as the last instruction left them, are written back and
  // kept as failed_cycle().
  // `last` is the opcode of the instruction before the fetch.
  [[noreturn]] [[gnu::cold]] void fail_fetch(Exp* s, Exp* e, Exp* c, Exp* d,
                                             std::uint8_t last);
  // R as a "$sor" that failed found it: the choice point it was making ends
  // with the call entry `entry` it pushed on D, then the R it found; an R
  // that holds no such entry (the pushes had not begun) is that R itself.
  [[gnu::cold]] static Exp* choices_before_sor(Exp* r, const Exp* entry);

  // The failure path of the cycle, off its running path: failed_cycle_
  // takes the registers as the failing instruction `op` found them, from
  // S, E, C and D as they stand where it failed, but for those it kept
  // before it changed them (changes_early); then the run ends with the
  // failure, the instruction named in its Halt. `what` packs the kind, its
  // detail and the opcode (failure_word), so that the call passes all its
  // arguments in host registers.
  static constexpr std::uint32_t failure_word(Failure kind, int detail,
                                              std::uint8_t op) {
    return static_cast<std::uint32_t>(kind) |
           (static_cast<std::uint32_t>(detail & 0xff) << 8) |
           (static_cast<std::uint32_t>(op) << 16);
  }
  // `allocating`: the failure came at an allocation (kept_at_allocation).
  [[gnu::cold]] void keep_cycle(std::uint8_t op, Exp* s, Exp* e, Exp* c, Exp* d,
                                bool allocating = false);
  [[noreturn]] [[gnu::cold]] void fail_cycle(std::uint32_t what, Exp* s, Exp* e,
                                             Exp* c, Exp* d);
  // The same for an accessor that found `x` no pair: its kind is the
  // detail.
  [[noreturn]] [[gnu::cold]] void fail_cell(std::uint32_t what, const Exp* x,
                                            Exp* s, Exp* e, Exp* c, Exp* d);
  // The instructions that change a register and then come to a step that
  // may fail, with the registers (`reg`: 'S', 'C', 'D') they change so:
  // those that may fail only at an allocation name the register as it was
  // at each (Evaluator::kKeptS, kKeptC, kKeptD), which the slow path of the
  // allocation keeps in failed_cycle_; the others keep it there before they
  // change it (Evaluator::keep_early). Every other instruction changes no
  // register before its last step that may fail; E is never among them.
  static constexpr bool kept_at_allocation(Opcode op, char reg) {
    switch (op) {
      case Opcode::AP:
        return reg == 'S' || reg == 'D';
      case Opcode::SEL:
        return reg == 'S';
      case Opcode::SOR:
        return reg == 'C' || reg == 'D';
      default:
        return false;
    }
  }
  static constexpr bool changes_early(Opcode op, char reg) {
    return (op == Opcode::RAP || op == Opcode::AP0) && reg == 'D';
  }
  Registers failed_cycle_{};
  const Exp* failed_sign_ = nullptr;
  FailedCall failed_call_{};
  // The code after the sign of the roomy machine's last "$ap".
  const Exp* call_rest_ = nullptr;
  // The opcode of the last instruction the cycle ran when it wrote the
  // registers back (a slice ended after it), so that the first fetch of
  // the next slice knows what came before it; 0 at a load.
  std::uint8_t last_op_ = 0;
  // The pairs of a "$ap" that a collection in its middle may free, as they
  // were (keep_call_top), for the cycle `cycle`.
  struct CallTop {
    std::uint64_t cycle = ~std::uint64_t{0};
    std::array<Exp*, 3> pairs{};
    std::array<Ref, 3> car{};
    std::array<Ref, 3> cdr{};
  };
  CallTop call_top_;
  // The pair whose car a "$rap", "$upd" or "$rplaca" replaced, and the car
  // it held, while that instruction runs (Evaluator::setcar); null else.
  struct Replaced {
    Exp* pair = nullptr;
    Ref car{};
  };
  Replaced replaced_;
  [[gnu::cold]] void keep_call_top(std::uint8_t instruction);
  [[noreturn]] [[gnu::cold]] void fail_out_of_cells(Failure kind,
                                                    std::uint8_t instruction);
  // The walk of isequal once both sides are pairs; a nesting too deep ends
  // the run, in the instruction `instruction` when it is one.
  bool isequal_pairs(Exp* x, Exp* y,
                     std::int16_t instruction = Halt::kNoInstruction);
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
  ChoicePath* path_ = nullptr;
  MachineKind kind_ = MachineKind::exact;
  std::uint64_t equal_work_limit_ = UINT64_MAX;
  std::vector<std::pair<Exp*, Exp*>> compare_stack_;
};

struct Machine::Copy {
  MachineState state;
  const Exp* call_rest = nullptr;
  std::uint8_t last_op = 0;
  CallTop call_top;
  Replaced replaced;
  std::uint64_t slot1_users = 0;
  std::uint64_t slot6_users = 0;
  Stop stopped = Stop::stop;
  bool resuming = false;
  bool refill_collected = false;
  MachineKind kind = MachineKind::exact;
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

// The checked accessors of cells/exp.h, for nth and locate; the cycle
// gives its own, which keep the failing cycle on their failure path.
struct CheckedCells {
  static Exp* car(const Exp* x) { return secdr::car(x); }
  static Exp* cdr(const Exp* x) { return secdr::cdr(x); }
  static std::int32_t value(const Exp* x) { return secdr::value(x); }
};

// Element k of the list l, counted from 0, with 16-bit wrap-around of k.
template <class Cells>
inline Exp* nth(std::int16_t k, Exp* l, Cells& cells) {
  // A negative k wraps around in 16 bits, so the walk ends within 65,535
  // steps even on a cyclic list. Most positions name frame 0 or element 0,
  // so the straight path is the one without the walk.
  while (k != 0) {
    [[unlikely]] l = cells.cdr(l);
    k = static_cast<std::int16_t>(k - 1);
  }
  return cells.car(l);
}

// The value at position p = (i . j) of the environment env.
template <class Cells>
inline Exp* locate(Exp* p, Exp* env, Cells& cells) {
  // The element's number is taken first.
  const auto j = static_cast<std::int16_t>(cells.value(cells.cdr(p)));
  const auto i = static_cast<std::int16_t>(cells.value(cells.car(p)));
  return nth(j, nth(i, env, cells), cells);
}

inline Exp* nth(std::int16_t k, Exp* l) {
  CheckedCells cells;
  return nth(k, l, cells);
}
inline Exp* locate(Exp* p, Exp* env) {
  CheckedCells cells;
  return locate(p, env, cells);
}

}  // namespace secdr
