// One whole program: the objects that start-up builds, in start-up order,
// the start-up sequence and the run flow that follows it.
#pragma once

#include <cstdint>

#include "cells/cell_store.h"
#include "driver/histogram.h"
#include "machine/machine.h"
#include "reader/name_table.h"
#include "reader/printer.h"

namespace secdr {

class Program {
 public:
  explicit Program(std::int32_t cells = CellStore::kDefaultCells)
      : store(cells), printer(names), machine(store, names, counters) {}
  explicit Program(HeapCapacity heap)
      : store(heap), printer(names), machine(store, names, counters) {}

  // Start-up steps 2 to 7: processor check, name and sign tables, the cell
  // store with its report and nil, the instruction counters. The streams
  // (step 1 and the console of step 5) are bound by the caller.
  void startup();
  // The dialogue: banner, prompts, reading, running, result, histogram.
  void run();
  // Runs the loaded machine, under the test budget when one is set.
  Outcome evaluate();

  NameTable names;
  CellStore store;
  Counters counters;
  Printer printer;
  Machine machine;
  // A test-only limit on the number of cycles (0: none); the program never
  // sets it. Reaching it ends the run like "$stop" but writes nothing.
  std::uint64_t cycle_budget = 0;
};

// The processor check: always passes on the hosts this program runs on.
void is286Enabled();
// The cell store's start-up step: hook, cleared window, pool, nil.
void initcellstore(CellStore& store, NameTable& names);

}  // namespace secdr
