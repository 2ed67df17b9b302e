// The S.E.C.D.R machine: its registers, its two symbols and scratch slots,
// the fetch-count-execute cycle, its own allocation and the 42 instructions.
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

  std::uint8_t cmd = 0;

  bool isequal(Exp* x, Exp* y);
  bool isless(const Exp* x, const Exp* y) const;

 private:
  Exp* conspair(Exp* first, Exp* second) {
    if (!store_.has_free_cell()) [[unlikely]]
      refill("[conspair] OUT OF MEMORY!");
    Exp* x = store_.freeptr;
    store_.freeptr = x->downlink;
    x->kind = ExpType::pair;
    x->car = first;
    x->cdr = second;
    return x;
  }
  Exp* consnumber(std::int32_t v) {
    if (!store_.has_free_cell()) [[unlikely]]
      refill("[consnumber] OUT OF MEMORY!");
    Exp* x = store_.freeptr;
    store_.freeptr = x->downlink;
    x->kind = ExpType::number;
    x->word = v;
    return x;
  }
  // Collects; fails with `out_of_memory` when no cell was freed.
  void refill(const char* out_of_memory);

  Exp* nil() const { return store_.nil; }
  Exp* truth(bool holds) const { return holds ? nonnil : store_.nil; }

  void execute(Opcode op);

  // Part: list, arithmetic and test instructions.
  void exec_car();
  void exec_cdr();
  void exec_cxr(Opcode op);
  void exec_cons();
  void exec_arithmetic(Opcode op);
  void exec_compare(Opcode op);
  void exec_typetest(Opcode op);
  Exp* do_arithmetic(Opcode op, Exp* x, Exp* y);

  // Part: control instructions.
  void exec_ld();
  void exec_ldc();
  void exec_ldf();
  void exec_lde();
  void exec_ap();
  void exec_rtn();
  void exec_dum();
  void exec_rap();
  void exec_sel();
  void exec_join();
  void exec_ap0();
  void exec_upd();
  void exec_rplaca();
  void exec_sor();
  void exec_non();
  [[noreturn]] void exec_bkpt();
  void exec_stop();
  void push_call_entry(Exp* stack, Exp* environment);

  CellStore& store_;
  NameTable& names_;
  Counters& counters_;
  Printer& printer_;
  ResultFile* resultfile_ = nullptr;
  std::uint64_t cycle_budget_ = 0;
  std::vector<std::pair<Exp*, Exp*>> compare_stack_;
};

// Element k of the list l, counted from 0, with 16-bit wrap-around of k.
Exp* nth(std::int16_t k, Exp* l);
// The value at position p = (i . j) of the environment env.
Exp* locate(Exp* p, Exp* env);

}  // namespace secdr
