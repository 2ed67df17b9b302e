// The collector on small hand-built states: the report, what is marked and
// counted, cycles, long paths, stores into retained pairs, an exhausted pool.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cells/cell_store.h"
#include "cells/name_table.h"
#include "cells/roots.h"
#include "support/world.h"

namespace secdr::test {
namespace {

const std::string kRule(79, '-');

struct Report {
  int marked = -1;
  int collected = -1;
  int total = -1;
};

int free_count(const CellStore& store) {
  int count = 0;
  for (const Exp* p = store.freeptr; p != store.basecell; p = p->downlink)
    ++count;
  return count;
}

bool on_free_chain(const CellStore& store, const Exp* cell) {
  for (const Exp* p = store.freeptr; p != store.basecell; p = p->downlink)
    if (p == cell) return true;
  return false;
}

// One collection: checks that the report has exactly its four lines and
// that the pool is sound afterwards, and returns the three counts.
Report collect(SmallWorld& world, const MachineState& state) {
  Outcome outcome = capture([&] { world.store().collectgarbage(state); });
  EXPECT_FALSE(outcome.halt);
  EXPECT_EQ(outcome.out, "");
  Report r;
  EXPECT_EQ(std::sscanf(outcome.console.c_str(),
                        "marked    = %d\ncollected = %d\ntotal     = %d\n",
                        &r.marked, &r.collected, &r.total),
            3)
      << outcome.console;
  EXPECT_EQ(outcome.console,
            "marked    = " + std::to_string(r.marked) +
                "\ncollected = " + std::to_string(r.collected) +
                "\ntotal     = " + std::to_string(r.total) + "\n" + kRule +
                "\n");
  EXPECT_EQ(verify_pool(world.store()), "");
  EXPECT_EQ(free_count(world.store()), r.collected);
  return r;
}

// The machine's view as it stands when it runs: its two symbols made, every
// register and slot holding nil.
MachineState machine_roots(SmallWorld& world) {
  MachineState state;
  Exp* nil = world.store().nil;
  state.S = state.E = state.C = state.D = state.R = nil;
  for (int k = 1; k <= MachineState::kSlots; ++k) state.slot(k) = nil;
  state.omega = makesymbol(world.store(), world.names(), "_omega");
  state.nonnil = makesymbol(world.store(), world.names(), "_non_nil");
  return state;
}

TEST(Collector, MachineSymbolsCountOnlyInTheFirstCollection) {
  SmallWorld world(50);
  CellStore& store = world.store();
  MachineState state = machine_roots(world);
  // The highest cell that no root reaches is handed out first afterwards.
  Exp* const highest_free = store.freeptr;

  const Report first = collect(world, state);
  EXPECT_EQ(first.marked, 3);
  EXPECT_EQ(first.total, store.pool_size() - 1);
  EXPECT_EQ(first.collected, 46);
  EXPECT_EQ(store.freeptr, highest_free);
  for (Exp* root : {store.nil, state.omega, state.nonnil}) {
    EXPECT_TRUE(ismarked(root));
  }

  const Report second = collect(world, state);
  EXPECT_EQ(second.marked, 0);
  EXPECT_EQ(second.collected, 46);
  EXPECT_EQ(second.total, first.collected);
}

// A holder added to the store is marked at every collection, after the
// machine's roots; once removed it keeps nothing.
TEST(Collector, AddedRootsAreMarked) {
  for (const bool added : {false, true}) {
    SmallWorld world(50);
    MachineState state = machine_roots(world);
    RootList kept;
    kept.cells.push_back(world.read("(a (b) 5)"));  // 7 cells
    kept.cells.push_back(nullptr);
    if (added) world.store().add_roots(kept);
    const Report r = collect(world, state);
    EXPECT_EQ(r.marked, added ? 3 + 7 : 3) << added;
    EXPECT_EQ(on_free_chain(world.store(), kept.cells[0]), !added) << added;
    world.store().remove_roots(kept);
  }
  // Removed, a holder is no longer visited.
  SmallWorld world(50);
  MachineState state = machine_roots(world);
  RootList kept;
  kept.cells.push_back(world.read("(a (b) 5)"));
  world.store().add_roots(kept);
  world.store().remove_roots(kept);
  EXPECT_EQ(collect(world, state).marked, 3);
  EXPECT_TRUE(on_free_chain(world.store(), kept.cells[0]));
}

TEST(Collector, FirstCollectionCounts) {
  struct Case {
    const char* what;
    std::function<void(SmallWorld&, MachineState&)> build;
    int marked;  // besides nil and the two machine symbols
  };
  const std::vector<Case> cases = {
      {"nothing else", [](SmallWorld&, MachineState&) {}, 0},
      {"a list in S",
       [](SmallWorld& w, MachineState& s) { s.S = w.read("(a b c)\n"); }, 6},
      {"one list from four roots, counted once",
       [](SmallWorld& w, MachineState& s) {
         s.S = w.read("(a b c)\n");
         s.E = s.S;
         s.slot(5) = cdr(s.S);
         s.slot(14) = car(s.S);
       },
       6},
      {"unreachable cells are collected",
       [](SmallWorld& w, MachineState& s) {
         w.read("(x y z)\n");
         s.D = w.read("(a)\n");
         w.read("(u v)\n");
       },
       2},
      {"a car pointing back to its pair",
       [](SmallWorld& w, MachineState& s) {
         Exp* x = w.read("(a b)\n");
         x->car = x;  // the symbol a is now unreachable
         s.C = x;
       },
       3},
      {"a cdr pointing back to its pair",
       [](SmallWorld& w, MachineState& s) {
         Exp* x = w.read("(a b)\n");
         cdr(x)->cdr = x;
         s.R = cdr(x);
       },
       4},
      {"every register and slot is a root",
       [](SmallWorld& w, MachineState& s) {
         s.S = w.read("s\n");
         s.E = w.read("e\n");
         s.C = w.read("c\n");
         s.D = w.read("d\n");
         s.R = w.read("r\n");
         for (int k = 1; k <= MachineState::kSlots; ++k) {
           s.slot(k) = w.read(std::to_string(k) + "\n");
         }
       },
       19},
      {"the shared nil inside a list is not counted again",
       [](SmallWorld& w, MachineState& s) { s.S = w.read("(() ())\n"); }, 2},
  };
  for (const Case& c : cases) {
    SmallWorld world(200);
    MachineState state = machine_roots(world);
    c.build(world, state);
    const Report r = collect(world, state);
    EXPECT_EQ(r.marked, 3 + c.marked) << c.what;
    EXPECT_EQ(r.total, 199) << c.what;
    EXPECT_EQ(r.collected, 199 - r.marked) << c.what;
  }
}

TEST(Collector, LongPathsAreMarked) {
  // 30,000 pairs chained through their cdrs, and through their cars.
  for (const bool through_car : {false, true}) {
    SmallWorld world(32'000);
    CellStore& store = world.store();
    MachineState state = machine_roots(world);
    Exp* chain = store.nil;
    for (int k = 0; k < 30'000; ++k) {
      Exp* pair = store.newpair();
      pair->car = through_car ? chain : store.nil;
      pair->cdr = through_car ? store.nil : chain;
      chain = pair;
    }
    state.S = chain;
    const Report r = collect(world, state);
    EXPECT_EQ(r.marked, 30'003) << through_car;
    EXPECT_EQ(r.collected, 31'999 - 30'003) << through_car;
    EXPECT_EQ(r.total, 31'999) << through_car;
  }
}

TEST(Collector, EachTotalIsThePreviousCollected) {
  SmallWorld world(300);
  MachineState state = machine_roots(world);
  Report previous = collect(world, state);
  EXPECT_EQ(previous.total, 299);
  for (int round = 0; round < 6; ++round) {
    // New data, reachable at this collection and dropped afterwards.
    state.S = world.read("(a b c d)\n");
    const Report r = collect(world, state);
    EXPECT_EQ(r.marked, 8) << round;
    EXPECT_EQ(r.total, previous.collected) << round;
    EXPECT_EQ(r.collected, previous.collected - 8) << round;
    // The retained cells stay off the free chain once dropped.
    Exp* retained = state.S;
    state.S = world.store().nil;
    const Report after = collect(world, state);
    EXPECT_EQ(after.marked, 0);
    EXPECT_EQ(after.total, r.collected);
    EXPECT_EQ(after.collected, r.collected);
    EXPECT_FALSE(on_free_chain(world.store(), retained));
    EXPECT_FALSE(on_free_chain(world.store(), car(retained)));
    previous = after;
  }
}

TEST(Collector, CellStoredIntoARetainedPairSurvives) {
  SmallWorld world(100);
  CellStore& store = world.store();
  MachineState state = machine_roots(world);
  Exp* retained = world.read("(a)\n");
  state.S = retained;
  const Report first = collect(world, state);
  EXPECT_EQ(first.marked, 5);
  ASSERT_TRUE(ismarked(retained));

  // Reachable only through the retained pair, which marking never enters.
  Exp* stored = world.read("(b c)\n");
  store.setcar(retained, stored);
  store.setcar(retained, stored);  // a repeat is remembered once
  state.S = store.nil;
  const Report second = collect(world, state);
  EXPECT_EQ(second.marked, 4);
  EXPECT_EQ(second.total, first.collected);
  std::set<Exp*> cells = {stored, car(stored), cdr(stored), car(cdr(stored))};
  for (Exp* cell : cells) {
    EXPECT_TRUE(ismarked(cell));
    EXPECT_FALSE(on_free_chain(store, cell));
  }
  EXPECT_EQ(car(retained), stored);

  // The remembered set was emptied: nothing is marked again.
  const Report third = collect(world, state);
  EXPECT_EQ(third.marked, 0);
  EXPECT_EQ(third.total, second.collected);

  // A store of a retained cell adds nothing.
  store.setcar(retained, store.nil);
  EXPECT_EQ(collect(world, state).marked, 0);
}

TEST(Collector, EverythingReachableCollectsNothing) {
  SmallWorld world(20);
  CellStore& store = world.store();
  MachineState state = machine_roots(world);
  state.S = world.read("(a b c d e f g h)\n");  // the last 16 free cells
  ASSERT_NE(state.S, nullptr);
  ASSERT_EQ(store.freeptr, store.basecell);
  const Report r = collect(world, state);
  EXPECT_EQ(r.marked, 19);
  EXPECT_EQ(r.collected, 0);
  EXPECT_EQ(r.total, 19);
  EXPECT_EQ(store.freeptr, store.basecell);
  EXPECT_EQ(store.basecell->downlink, nullptr);
  EXPECT_EQ(store.basecell->uplink, nullptr);
}

}  // namespace
}  // namespace secdr::test
