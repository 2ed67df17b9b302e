// What a front end reads of the collector besides its report: the totals of
// every collection, the switch that keeps the report off the console, the
// out-of-memory failures told apart from the others, and the note that
// suggests a larger pool.
#include <gtest/gtest.h>

#include <string>

#include "cells/roots.h"
#include "host/larger_pool.h"
#include "support/world.h"

namespace secdr::test {

namespace {

// Takes every free cell; the first `live` are linked into a list that
// `roots` holds, the rest are garbage.
void fill(CellStore& store, RootList& roots, int live) {
  Exp* list = store.nil;
  for (int k = 0; store.has_free_cell(); ++k) {
    Exp* x = store.makeexp();
    if (k < live) {
      x->car = store.nil;
      x->cdr = list;
      list = x;
    } else {
      setatom(x, ExpType::number, k);
    }
  }
  roots.cells = {list};
}

TEST(CollectionTotals, CountEveryCollection) {
  SmallWorld world(100);
  CellStore& store = world.store();
  EXPECT_EQ(store.totals().collections, 0u);
  RootList roots;
  struct Step {
    int live;
    int marked;  // newly retained: nil counts at the first collection only
  };
  const Step steps[] = {{5, 6}, {20, 20}, {3, 3}, {0, 0}};
  std::uint64_t marked = 0;
  int largest = 0;
  for (const Step& step : steps) {
    fill(store, roots, step.live);
    const Outcome outcome = capture([&] { store.collectgarbage(roots); });
    EXPECT_FALSE(outcome.halt);
    EXPECT_EQ(store.last_marked(), step.marked);
    marked += static_cast<std::uint64_t>(step.marked);
    largest = std::max(largest, step.marked);
  }
  EXPECT_EQ(store.totals().collections, 4u);
  EXPECT_EQ(store.totals().marked, marked);
  EXPECT_EQ(store.totals().largest_marked, largest);
  EXPECT_EQ(verify_pool(store), "");
}

TEST(CollectionTotals, ReportingOffWritesNothingAndCountsTheSame) {
  SmallWorld reported(60);
  SmallWorld quiet(60);
  quiet.store().set_reporting(false);
  RootList a;
  RootList b;
  fill(reported.store(), a, 7);
  fill(quiet.store(), b, 7);
  const Outcome loud = capture([&] { reported.store().collectgarbage(a); });
  const Outcome silent = capture([&] { quiet.store().collectgarbage(b); });
  EXPECT_EQ(loud.console.rfind("marked    = 8\ncollected = ", 0), 0u)
      << loud.console;
  EXPECT_EQ(silent.console, "");
  EXPECT_EQ(quiet.store().last_marked(), reported.store().last_marked());
  EXPECT_EQ(quiet.store().last_collected(), reported.store().last_collected());
  EXPECT_EQ(verify_pool(quiet.store()), "");
}

TEST(CollectionTotals, OutOfMemoryFailuresAreMarked) {
  SmallWorld world(40);
  CellStore& store = world.store();
  RootList roots;
  fill(store, roots, 0);
  const Outcome empty = capture([&] { store.makeexp(); });
  ASSERT_TRUE(empty.halt);
  EXPECT_TRUE(empty.halt->out_of_memory);
  EXPECT_EQ(empty.console, "[makeexp] OUT OF MEMORY!\n");

  const Outcome other = capture([&] { car(store.nil); });
  ASSERT_TRUE(other.halt);
  EXPECT_FALSE(other.halt->out_of_memory);

  // A run that keeps every cell it makes ends in the machine's own
  // allocation failure, marked too.
  SmallWorld small(300);
  Machine& m = small.machine();
  Exp* code = small.read(
      "($dum $ldc nil $ldf ($ldc nil $ld (0 . 0) $ldc 1 $add $cons "
      "$ld (1 . 0) $ap $rtn) $cons $ldf ($ldc nil $ldc 0 $cons $ld (0 . 0) "
      "$ap $rtn) $rap $stop)");
  Exp* arglist = small.read("()");
  const Outcome run = capture([&] {
    m.load(code, arglist);
    m.eval();
  });
  ASSERT_TRUE(run.halt);
  EXPECT_TRUE(run.halt->out_of_memory);
  EXPECT_TRUE(run.console.ends_with("\n[conspair] OUT OF MEMORY!\n"))
      << run.console;
}

// The note after a run ran out of cells names what did not fit, or what the
// last collection kept, and the larger pool as the front end names it.
TEST(CollectionTotals, TheLargerPoolNoteSaysWhatTheLastCollectionKept) {
  SmallWorld world(100);
  CellStore& store = world.store();
  struct Case {
    PoolSize pool;
    const CellStore* store;
    const char* unfit;
    const char* option;
    const char* note;
  };
  const Case before[] = {
      {PoolSize(), nullptr, "the inputs do not fit", "--cells",
       "the inputs do not fit in a pool of 32767 cells; --cells 65534 gives "
       "a larger pool"},
      // At the bound there is none larger to name.
      {PoolSize(PoolSize::kMost), nullptr, "the code does not fit", ",cells",
       "the code does not fit in a pool of 33554432 cells; there is no "
       "larger pool"},
      {PoolSize(33554431), nullptr, "the inputs do not fit", "--cells",
       "the inputs do not fit in a pool of 33554431 cells; --cells 33554432 "
       "gives a larger pool"},
      // No collection has run in the store yet.
      {PoolSize(100), &store, "the code does not fit", ",cells",
       "the code does not fit in a pool of 100 cells; ,cells 200 gives a "
       "larger pool"},
  };
  for (const Case& c : before) {
    EXPECT_EQ(larger_pool_note(c.pool, c.store, c.unfit, c.option), c.note);
  }
  // Five cells held and nil: six kept of the hundred.
  RootList roots;
  fill(store, roots, 5);
  const Outcome collected = capture([&] { store.collectgarbage(roots); });
  ASSERT_FALSE(collected.halt);
  EXPECT_EQ(larger_pool_note(PoolSize(100), &store, "the inputs do not fit",
                             "--cells"),
            "the last collection kept 6 of 100 cells; --cells 200 gives a "
            "larger pool");
  EXPECT_EQ(larger_pool_note(PoolSize(100), nullptr, "the inputs do not fit",
                             "--cells"),
            "the inputs do not fit in a pool of 100 cells; --cells 200 gives "
            "a larger pool");
}

}  // namespace

}  // namespace secdr::test
