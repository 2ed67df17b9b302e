// The S.E.C.D.R machine: its registers, its two symbols and scratch slots,
// and the parts of the run that are not on the cycle's hot path.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "cells/cell_store.h"
#include "driver/histogram.h"
#include "driver/printer.h"
#include "reader/name_table.h"
#include "reader/signs.h"

namespace secdr {

class ResultFile;

// The registers, omega, nonnil and the slots (MachineState) hold the machine's
// state whenever the collector runs and when eval has returned; while the
// cycle runs, it keeps the registers in its own locals (evaluator.h).
class Machine : public MachineState {
 public:
  // Pairs open at once while "$eq" compares through cars; one more ends the
  // run with the stack-overflow report.
  static constexpr std::size_t kMaxEqualDepth = 10'000;
  // The slot that holds a partial result while its last cell is made; no
  // instruction leaves it set.
  static constexpr int kPartial = 3;

  Machine(CellStore& store, NameTable& names, Counters& counters,
          Printer& printer)
      : store_(store), names_(names), counters_(counters), printer_(printer) {
    compare_stack_.reserve(kMaxEqualDepth);
  }

  // Runs from the loaded registers until "$stop", or "$non" with R empty.
  void eval();
  // The result file that "$bkpt" writes to while the machine runs.
  void set_resultfile(ResultFile* file) { resultfile_ = file; }

  // A test-only limit on the number of cycles (0: none); the program never
  // sets it. Reaching it ends the run like "$stop" but writes nothing.
  void set_cycle_budget(std::uint64_t budget) { cycle_budget_ = budget; }
  // A fuzzing-only bound on the pairs that one "$eq" may compare; the
  // program never sets it. Past it the comparison gives up as unequal, so a
  // fuzzer is not held for hours by structures that share their parts.
  void set_equal_work_limit(std::uint64_t pairs) { equal_work_limit_ = pairs; }

  bool isequal(Exp* x, Exp* y);
  bool isless(const Exp* x, const Exp* y) const;

 private:
  friend class Evaluator;

  // Collects from the state stored in MachineState; fails with
  // `out_of_memory` when no cell was freed. Returns the new free-chain top.
  Exp* refill(const char* out_of_memory);
  // The failure of a fetch that found no sign.
  [[noreturn]] static void fail_fetch(const Exp* nextexp);
  // The walk of isequal once both sides are pairs.
  bool isequal_pairs(Exp* x, Exp* y);
  bool isless_names(const Exp* x, const Exp* y) const;
  [[noreturn]] void exec_bkpt();

  CellStore& store_;
  NameTable& names_;
  Counters& counters_;
  Printer& printer_;
  ResultFile* resultfile_ = nullptr;
  std::uint64_t cycle_budget_ = 0;
  std::uint64_t equal_work_limit_ = UINT64_MAX;
  std::vector<std::pair<Exp*, Exp*>> compare_stack_;
};

// Two atoms of the same kind and payload; a pair is never the same atom.
inline bool same_atom(const Exp* a, const Exp* b) {
  if (a->kind != b->kind) return false;
  switch (a->kind) {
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
