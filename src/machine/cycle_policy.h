// How the cycle runs: the policy it is compiled with decides before each
// instruction whether the run goes on, and hears of each instruction, each
// collection and each backtrack. The plain cycle's policy does nothing, so
// its loop has no test and no call that the program's cycle would not have.
//
// A policy has four members, all called from inside the cycle:
//   bool admit()                        before each fetch; false ends the run
//                                       with Stop::budget, before the fetch
//   void before(const Exp* instruction, const Registers& registers)
//                                       after the fetch of a sign, before it
//                                       is counted and executed
//   void collected()                    after each collection (its report is
//                                       written; the free chain is rebuilt)
//   void backtracked(const Registers& registers)
//                                       after "$non" has resumed a choice
//                                       point, with the registers it restored
// and says with kShowsTheStore whether what it calls reads the cell store:
// the cycle then writes its copy of the free chain's top back to the store
// before each of those calls, so that the store counts its free cells as
// the machine has them. A policy whose admit() only counts down a budget
// says so with kCountsDown and gives the count as budget(): the cycle then
// counts it down in a local of its own, as it holds the registers, and
// writes it back when the run returns (not when it fails).
#pragma once

#include <cstdint>

namespace secdr {

struct Exp;

// Which machine runs. The exact machine is the described one: a call always
// pushes its call entry, and a collection retains for good every cell it
// finds reachable. The roomy machine runs the same code to the same
// results, but a call whose continuation is only returns pushes no entry,
// and a collection frees every cell that is no longer reachable.
enum class MachineKind : std::uint8_t { exact, roomy };

// The registers as the cycle holds them. C has already moved past the
// instruction being shown, so it starts with that instruction's operands.
struct Registers {
  Exp* S;
  Exp* E;
  Exp* C;
  Exp* D;
  Exp* R;
};

// The program's cycle: runs until the machine stops.
struct PlainCycle {
  static constexpr bool kShowsTheStore = false;
  static constexpr bool kCountsDown = false;
  bool admit() { return true; }
  void before(const Exp*, const Registers&) {}
  void collected() {}
  void backtracked(const Registers&) {}
};

// Runs at most `budget` instructions in all, over every eval and resume it
// is given to.
class BudgetedCycle {
 public:
  static constexpr bool kShowsTheStore = false;
  static constexpr bool kCountsDown = true;
  explicit BudgetedCycle(std::uint64_t budget) : left_(budget) {}

  bool admit() {
    if (left_ == 0) return false;
    --left_;
    return true;
  }
  void before(const Exp*, const Registers&) {}
  void collected() {}
  void backtracked(const Registers&) {}

  // The instructions still admitted, as the last run that returned left
  // them.
  std::uint64_t left() const { return left_; }
  std::uint64_t& budget() { return left_; }

 private:
  std::uint64_t left_;
};

// What a trace sees of a run.
class CycleHook {
 public:
  // Before each instruction: `cycle` counts the instructions from 1 over
  // every eval and resume of the same TracedCycle.
  virtual void instruction(std::uint64_t cycle, const Exp* instruction,
                           const Registers& registers) = 0;
  // After each collection; the store's last_marked() and last_collected()
  // hold its counts.
  virtual void collection() {}
  // After "$non" has taken the most recent choice point.
  virtual void backtrack(const Registers&) {}

 protected:
  ~CycleHook() = default;
};

// Calls the hook for every instruction, collection and backtrack; with a
// non-zero `budget`, runs at most that many instructions in all.
class TracedCycle {
 public:
  static constexpr bool kShowsTheStore = true;
  static constexpr bool kCountsDown = false;
  explicit TracedCycle(CycleHook& hook, std::uint64_t budget = 0)
      : hook_(hook), budget_(budget) {}

  bool admit() { return budget_ == 0 || cycle_ < budget_; }
  void before(const Exp* instruction, const Registers& registers) {
    hook_.instruction(++cycle_, instruction, registers);
  }
  void collected() { hook_.collection(); }
  void backtracked(const Registers& registers) { hook_.backtrack(registers); }

  // The instructions run so far.
  std::uint64_t cycles() const { return cycle_; }

 private:
  CycleHook& hook_;
  std::uint64_t budget_;
  std::uint64_t cycle_ = 0;
};

}  // namespace secdr
