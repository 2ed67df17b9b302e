// One collection as the pool and its live set grow: a pool of N cells, all
// taken, of which a list of L cells is reachable from a root and the rest
// is garbage; the collection marks the list and gives the rest back. The
// exact machine's collection (BM_CollectPool), the roomy machine's alone
// (BM_CollectRoomy: its sweep is left to the allocations), and the roomy
// one with every freed cell taken again after it (BM_CollectRoomyAndReuse:
// the collection and the whole sweep). The pools do not grow: their bound
// is their size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "bench_support.h"
#include "cells/roots.h"

namespace secdr::bench {
namespace {

// A started program whose pool is all taken: the first live_percent of its
// free cells a list, in `roots`, the others numbers.
std::unique_ptr<Program> full_pool(PoolSize cells, std::int64_t live_percent,
                                   RootList& roots, std::int64_t& live) {
  auto program = std::make_unique<Program>(cells);
  program->startup();
  CellStore& store = program->store;
  store.set_reporting(false);
  const std::int64_t free = store.pool_size() - 2;
  live = free * live_percent / 100;
  Exp* list = store.nil;
  for (std::int64_t k = 0; store.has_free_cell(); ++k) {
    Exp* x = store.makeexp();
    if (k < live) {
      x->car = store.nil;
      x->cdr = list;
      list = x;
    } else {
      setatom(x, ExpType::number, 0);
    }
  }
  roots.cells.push_back(list);
  return program;
}

enum class Collection { exact, roomy, roomy_and_reuse };

template <Collection kCollection>
void BM_Collect(benchmark::State& state) {
  const PoolSize cells = PoolSize::of(state.range(0)).value();
  const auto live_percent = state.range(1);
  CapturedStreams captured;
  std::int64_t live = 0;
  for (auto _ : state) {
    state.PauseTiming();
    captured.clear();
    RootList roots;
    auto program = full_pool(cells, live_percent, roots, live);
    CellStore& store = program->store;
    state.ResumeTiming();
    if constexpr (kCollection == Collection::exact) {
      store.collectgarbage(roots);
    } else {
      store.collect_unreachable(roots);
    }
    if constexpr (kCollection == Collection::roomy_and_reuse) {
      while (store.has_free_cell()) benchmark::DoNotOptimize(store.makeexp());
    }
    state.PauseTiming();
    benchmark::DoNotOptimize(store.last_collected());
    program.reset();
    state.ResumeTiming();
  }
  state.counters["live"] = static_cast<double>(live);
}

void BM_CollectPool(benchmark::State& state) {
  BM_Collect<Collection::exact>(state);
}
void BM_CollectRoomy(benchmark::State& state) {
  BM_Collect<Collection::roomy>(state);
}
void BM_CollectRoomyAndReuse(benchmark::State& state) {
  BM_Collect<Collection::roomy_and_reuse>(state);
}

BENCHMARK(BM_CollectPool)
    ->ArgsProduct({{32'767, 1'048'576, 16'777'216}, {0, 10, 50, 90}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectRoomy)
    ->ArgsProduct({{32'767, 1'048'576, 16'777'216}, {0, 1, 10, 50, 90}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectRoomyAndReuse)
    ->ArgsProduct({{32'767, 1'048'576, 16'777'216}, {0, 1, 10, 50, 90}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace secdr::bench
