// The cell store and the reader on their own: a collection of a full pool
// (all of it garbage, and all of it reachable), reading a large input file,
// and the whole start-up.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench_support.h"
#include "platform/text_file.h"
#include "reader/parser.h"

namespace secdr::bench {
namespace {

// Takes every free cell: as number cells (garbage), or linked into one list
// from S (all reachable, so the collection marks the whole pool).
void fill_pool(Program& program, bool reachable) {
  CellStore& store = program.store;
  Exp* list = store.nil;
  while (store.has_free_cell()) {
    Exp* x = store.makeexp();
    if (reachable) {
      x->car = store.nil;
      x->cdr = list;
      list = x;
    } else {
      setatom(x, ExpType::number, 0);
    }
  }
  program.machine.S = list;
}

void BM_CollectFullPool(benchmark::State& state) {
  const bool reachable = state.range(0) != 0;
  CapturedStreams captured;
  for (auto _ : state) {
    state.PauseTiming();
    captured.clear();
    auto program = started_program();
    fill_pool(*program, reachable);
    state.ResumeTiming();
    program->store.collectgarbage(program->machine);
    state.PauseTiming();
    program.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 32765);
  state.SetLabel(reachable ? "all reachable" : "all garbage");
}
BENCHMARK(BM_CollectFullPool)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A list of 16,000 numbers, close to the most that the pool can hold, in a
// real file, read with the echo going to the captured console.
void BM_ReadLargeInput(benchmark::State& state) {
  std::string text = "(";
  for (int k = 0; k < 16'000; ++k) {
    text += std::to_string(k % 30'000);
    text += k % 16 == 15 ? '\n' : ' ';
  }
  text += ")\n";
  char path[] = "/tmp/secdr-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || ::write(fd, text.data(), text.size()) !=
                    static_cast<ssize_t>(text.size())) {
    state.SkipWithError("cannot write the input file");
    return;
  }
  ::close(fd);
  CapturedStreams captured;
  for (auto _ : state) {
    state.PauseTiming();
    captured.clear();
    auto program = started_program();
    state.ResumeTiming();
    InputFile infile(path);
    Exp* result = nullptr;
    Reader(program->store, program->names).readexp(infile, result);
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    program.reset();
    state.ResumeTiming();
  }
  std::remove(path);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadLargeInput)->Unit(benchmark::kMicrosecond);

// Start-up steps 2 to 7 with the pool of the program: the processor-check
// line, the name table, the 32,767 cells with their verification and
// report, nil, the counters.
void BM_Startup(benchmark::State& state) {
  CapturedStreams captured;
  for (auto _ : state) {
    captured.clear();
    auto program = started_program();
    benchmark::DoNotOptimize(program->store.nil);
  }
}
BENCHMARK(BM_Startup)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace secdr::bench
