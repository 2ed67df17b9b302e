// The machine on each benchmark program, in-process: only `eval` is timed;
// building the pool and reading the two expressions happen with the clock
// stopped. Every iteration checks the result and the cycle count.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench_support.h"
#include "platform/halt.h"
#include "platform/streams.h"
#include "platform/text_sink.h"
#include "reader/parser.h"

namespace secdr::bench {
namespace {

// The result as the printer writes it (no line end).
std::string result_line(Program& program) {
  StringSink line;
  program.printer.printexp(line, program.machine.result());
  return line.text();
}

void BM_Machine(benchmark::State& state, const std::string& name) {
  const BenchProgram bench = load_program(name);
  CapturedStreams captured;
  std::uint64_t cycles = 0;
  std::chrono::duration<double, std::nano> eval_time{0};
  for (auto _ : state) {
    state.PauseTiming();
    captured.clear();
    auto program = started_program();
    Reader reader(program->store, program->names);
    Exp* const code = reader.readtext(bench.code);
    Exp* const arglist = reader.readtext(bench.args);
    program->machine.load(code, arglist);
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    try {
      program->machine.eval();
    } catch (const Halt&) {
      state.SkipWithError("the machine ended the program");
      break;
    }
    eval_time += std::chrono::steady_clock::now() - start;

    state.PauseTiming();
    const std::string line = result_line(*program);
    const std::uint64_t total = program->counters.total();
    cycles += total;
    program.reset();
    state.ResumeTiming();
    if (line != bench.result || total != bench.cycles) {
      state.SkipWithError(
          ("unexpected run: " + line + std::to_string(total)).c_str());
      break;
    }
  }
  state.counters["cycles_per_second"] = benchmark::Counter(
      static_cast<double>(cycles), benchmark::Counter::kIsRate);
  state.counters["ns_per_cycle"] =
      cycles == 0 ? 0.0 : eval_time.count() / static_cast<double>(cycles);
}

BENCHMARK_CAPTURE(BM_Machine, fib25, std::string("fib25"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Machine, fact_tree, std::string("fact_tree"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Machine, list_reverse, std::string("list_reverse"))
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace secdr::bench
