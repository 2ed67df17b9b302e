// The roomy machine's pool: it grows when a collection frees less than half
// of it, never past its bound; running out of the bound is running out of
// cells; a collection frees exactly the unreachable cells, and its lazy
// sweep hands them out in the order of a sweep of the whole pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cells/cell_store.h"
#include "cells/roots.h"
#include "host/trace.h"
#include "host/world.h"
#include "lisp/compiler.h"
#include "platform/text_sink.h"
#include "reader/parser.h"
#include "support/world.h"

namespace secdr::test {
namespace {

// A started world of the roomy machine whose pool is named `cells` (or the
// default when `cells` is 0), its reports kept quiet.
std::unique_ptr<World> roomy_world(int cells) {
  auto world = std::make_unique<World>(
      cells == 0 ? PoolSize() : PoolSize::of(cells).value(),
      MachineKind::roomy);
  capture([&] { world->start(); });
  world->store.set_reporting(false);
  return world;
}

// The cells reachable from `roots`, walked without the collector.
std::set<const Exp*> reachable_cells(const CellStore& store,
                                     const std::vector<Exp*>& roots) {
  std::set<const Exp*> seen;
  std::vector<const Exp*> stack(roots.begin(), roots.end());
  stack.push_back(store.nil);
  while (!stack.empty()) {
    const Exp* p = stack.back();
    stack.pop_back();
    if (!seen.insert(p).second) continue;
    if (ispair(p)) {
      stack.push_back(p->car);
      stack.push_back(p->cdr);
    }
  }
  return seen;
}

TEST(GrowingPool, StartsAtTheDefaultAndKnowsItsBound) {
  struct Case {
    int named;  // 0: not named
    int start;
    int bound;
  };
  for (const Case& c :
       {Case{0, 32'767, PoolSize::kGrowthBound},
        Case{1'000'000, 32'767, 1'000'000}, Case{2'000, 2'000, 2'000}}) {
    auto world = roomy_world(c.named);
    EXPECT_EQ(world->store.pool_size(), c.start) << c.named;
    EXPECT_EQ(world->store.bound(), c.bound) << c.named;
  }
  // The exact machine's pool is the size named, and does not grow.
  World exact(PoolSize::of(2'000).value(), MachineKind::exact);
  capture([&] { exact.start(); });
  EXPECT_EQ(exact.store.pool_size(), 2'000);
  EXPECT_EQ(exact.store.bound(), 2'000);
}

// A pool of which `live` cells (a list) are reachable and every other cell
// taken as garbage, collected once: the pool grows while the collection
// frees less than half of it, and the cells handed out after it are every
// unreachable cell, from the top of the pool down, none of them reachable.
TEST(GrowingPool, ACollectionFreesTheUnreachableAndGrowsThePool) {
  for (const int live : {0, 5'000, 16'000, 20'000, 30'000}) {
    auto world = roomy_world(200'000);
    CellStore& store = world->store;
    RootList roots;
    Exp* list = store.nil;
    int taken = 0;
    capture([&] {
      for (; store.freeptr->downlink != nullptr || store.unlinked() > 0;
           ++taken) {
        Exp* x = store.newpair();
        if (taken < live) {
          x->car = store.nil;
          x->cdr = list;
          list = x;
        } else {
          setatom(x, ExpType::number, taken);
        }
      }
    });
    ASSERT_EQ(store.pool_size(), 32'767);
    roots.cells = {list};
    const std::set<const Exp*> reachable = reachable_cells(store, {list});
    store.collect_unreachable(roots);
    const int marked = store.last_marked();
    EXPECT_EQ(marked, static_cast<int>(reachable.size())) << live;
    // The pool as the growth rule makes it.
    int expected = 32'767;
    while (2 * (expected - 1 - marked) < expected) expected *= 2;
    EXPECT_EQ(store.pool_size(), expected) << live;
    EXPECT_EQ(store.last_growth(), expected - 32'767) << live;
    EXPECT_EQ(store.last_collected(), store.pool_size() - 1 - marked) << live;
    EXPECT_EQ(store.free_cells(), store.last_collected()) << live;
    EXPECT_EQ(verify_pool(store), "") << live;
    for (const Exp* p : reachable) EXPECT_TRUE(store.kept(p));
    // Every free cell, in the order of a sweep of the whole pool.
    std::vector<const Exp*> handed;
    const Outcome taking = capture([&] {
      while (store.has_free_cell()) handed.push_back(store.makeexp());
    });
    EXPECT_FALSE(taking.halt) << live;
    ASSERT_EQ(static_cast<int>(handed.size()), store.pool_size() - 1 - marked);
    std::vector<const Exp*> swept;
    for (int k = store.pool_size() - 1; k >= 1; --k) {
      const Exp* p = store.basecell + k;
      if (reachable.count(p) == 0) swept.push_back(p);
    }
    EXPECT_EQ(handed, swept) << live;
    EXPECT_EQ(store.unswept(), 0);
    EXPECT_EQ(store.free_cells(), 0);
  }
}

// The same program in a pool that grows and in pools named smaller: the
// pool grows as far as it needs, never past its bound, and out of the bound
// the run fails for want of cells as a pool that does not grow does.
TEST(GrowingPool, ARunGrowsThePoolUpToItsBound) {
  const std::string source =
      "(define (upto k n) (if (> k n) '() (cons k (upto (+ k 1) n))))\n"
      "(define (sum l) (if (null? l) 0 (+ (car l) (sum (cdr l)))))\n"
      "(define (main n) (sum (upto 1 n)))\n";
  const lisp::Compiled compiled = lisp::compile(source, "sum.scm");
  ASSERT_TRUE(compiled.ok());
  struct Case {
    int named;
    const char* result;  // null: out of cells
  };
  for (const Case& c : {Case{0, "50005000"}, Case{150'000, "50005000"},
                        Case{40'000, nullptr}, Case{32'767, nullptr}}) {
    auto world = roomy_world(c.named);
    Exp* code = nullptr;
    Exp* args = nullptr;
    const Outcome run = capture([&] {
      Reader reader(world->store, world->names);
      code = reader.readtext(compiled.code, Echo::off);
      args = reader.readtext("(10000)", Echo::off);
      world->machine.load(code, args);
      world->machine.eval();
    });
    const CellStore& store = world->store;
    EXPECT_LE(store.pool_size(), store.bound()) << c.named;
    if (c.result != nullptr) {
      ASSERT_FALSE(run.halt) << c.named << run.console;
      StringSink printed;
      world->printer.printexp(printed, world->machine.result());
      EXPECT_EQ(printed.text(), c.result);
      EXPECT_GT(store.pool_size(), 32'767) << c.named;
    } else {
      ASSERT_TRUE(run.halt) << c.named;
      EXPECT_TRUE(run.halt->out_of_memory) << c.named;
      EXPECT_NE(run.console.find("OUT OF MEMORY!"), std::string::npos);
      EXPECT_EQ(store.pool_size(), store.bound()) << c.named;
    }
  }
}

// What the reader takes grows the pool too (it never collects), up to the
// bound.
TEST(GrowingPool, ReadingGrowsThePool) {
  std::string text = "(";
  for (int k = 0; k < 40'000; ++k) text += "1 ";
  text += ")";
  for (const int named : {0, 32'767}) {
    auto world = roomy_world(named);
    Exp* read = nullptr;
    const Outcome reading = capture([&] {
      Reader reader(world->store, world->names);
      read = reader.readtext(text, Echo::off);
    });
    if (named == 0) {
      ASSERT_FALSE(reading.halt) << reading.console;
      // 80,000 cells: the pool doubled twice.
      EXPECT_EQ(world->store.pool_size(), 131'068);
      EXPECT_EQ(verify_pool(world->store), "");
      // The list read is whole after a collection.
      RootList roots;
      roots.cells = {read};
      world->store.collect_unreachable(roots);
      int length = 0;
      for (const Exp* p = read; ispair(p); p = p->cdr) ++length;
      EXPECT_EQ(length, 40'000);
    } else {
      ASSERT_TRUE(reading.halt);
      EXPECT_NE(reading.console.find("[makeexp] OUT OF MEMORY!"),
                std::string::npos);
    }
  }
}

// The trace's line of a collection names the pool it grew to, and only
// then.
TEST(GrowingPool, TheTraceShowsTheGrowth) {
  auto world = roomy_world(0);
  CellStore& store = world->store;
  RootList roots;
  Exp* list = store.nil;
  capture([&] {
    while (store.freeptr->downlink != nullptr || store.unlinked() > 0) {
      Exp* x = store.newpair();
      x->car = store.nil;
      x->cdr = list;
      list = x;
    }
  });
  roots.cells = {list};
  store.collect_unreachable(roots);
  EXPECT_EQ(collection_line(1, store),
            "-- collection 1: marked 32766, collected 32767, the pool grew "
            "to 65534 cells");
  store.collect_unreachable(roots);
  EXPECT_EQ(collection_line(2, store),
            "-- collection 2: marked 32766, collected 32767");
}

}  // namespace
}  // namespace secdr::test
