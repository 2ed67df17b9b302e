// One collection as the pool and its live set grow: a pool of N cells, all
// taken, of which a list of L cells is reachable from a root and the rest
// is garbage; the collection marks the list and gives the rest back.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "bench_support.h"
#include "cells/roots.h"

namespace secdr::bench {
namespace {

void BM_CollectPool(benchmark::State& state) {
  const PoolSize cells = PoolSize::of(state.range(0)).value();
  const auto live_percent = state.range(1);
  CapturedStreams captured;
  std::int64_t live = 0;
  for (auto _ : state) {
    state.PauseTiming();
    captured.clear();
    auto program = std::make_unique<Program>(cells);
    program->startup();
    CellStore& store = program->store;
    store.set_reporting(false);
    const std::int64_t free = store.pool_size() - 2;
    live = free * live_percent / 100;
    RootList roots;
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
    state.ResumeTiming();
    store.collectgarbage(roots);
    state.PauseTiming();
    benchmark::DoNotOptimize(store.last_collected());
    program.reset();
    state.ResumeTiming();
  }
  state.counters["live"] = static_cast<double>(live);
}
BENCHMARK(BM_CollectPool)
    ->ArgsProduct({{32'767, 1'048'576, 16'777'216}, {0, 10, 50, 90}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace secdr::bench
