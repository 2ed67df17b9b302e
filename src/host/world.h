// The world of one run, the same for every front end: the name table, the
// pool of cells, the instruction counters, the printer and the machine, built
// and started in start-up order.
#pragma once

#include "cells/cell_store.h"
#include "cells/name_table.h"
#include "machine/counters.h"
#include "machine/machine.h"
#include "reader/printer.h"

namespace secdr {

class World {
 public:
  explicit World(PoolSize cells = PoolSize())
      : store(cells), printer(names), machine(store, names, counters) {}
  // The world of a machine of kind `kind`: the roomy machine's pool starts
  // at cells.growth_start() and grows up to cells.growth_bound(); the exact
  // machine's has `cells` cells.
  World(PoolSize cells, MachineKind kind)
      : store(kind == MachineKind::roomy ? cells.growth_start() : cells,
              kind == MachineKind::roomy ? cells.growth_bound() : cells),
        printer(names),
        machine(store, names, counters) {
    machine.set_kind(kind);
  }
  explicit World(HeapCapacity heap)
      : store(heap), printer(names), machine(store, names, counters) {}
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // The start-up of the world: the name table cleared, the cell store with
  // its report and nil, the instruction counters cleared. A pool that cannot
  // be had ends the run with the store's own line.
  void start();

  NameTable names;
  CellStore store;
  Counters counters;
  Printer printer;
  Machine machine;
};

// The cell store's start-up step: hook, cleared window, pool, nil.
void initcellstore(CellStore& store, NameTable& names);

}  // namespace secdr
