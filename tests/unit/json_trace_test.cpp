// The structured trace's samples of the pool: the cells in use as the
// machine has them, in pools of every size, a large pool being linked a
// part at a time, and those the last collection kept, on both machines;
// the bound on its bytes; the record of a collection that grew the pool.
#include "host/json_trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/answers.h"
#include "host/observer.h"
#include "host/prepared_run.h"
#include "lisp/compiler.h"
#include "platform/text_sink.h"
#include "platform/whole_file.h"
#include "support/world.h"

namespace secdr {

namespace {

// The "used" count of each "cells" line of `trace`, by cycle.
std::map<std::uint64_t, std::uint64_t> used_by_cycle(const std::string& trace) {
  std::map<std::uint64_t, std::uint64_t> used;
  const std::string head = "{\"type\":\"cells\",\"cycle\":";
  for (std::size_t at = trace.find(head); at != std::string::npos;
       at = trace.find(head, at + 1)) {
    const std::size_t cycle_at = at + head.size();
    const std::size_t used_at = trace.find("\"used\":", cycle_at) + 7;
    used[std::stoull(trace.substr(cycle_at))] =
        std::stoull(trace.substr(used_at));
  }
  return used;
}

// Every "$ldc" of ($ldc 1 $ldc 1 ... $stop) takes one cell, so a sample
// before cycle c finds c - 1 more cells in use than the first one.
TEST(JsonTrace, CellsInUseAsTheMachineHasThem) {
  std::string code = "(";
  for (int k = 0; k < 9000; ++k) code += "$ldc 1 ";
  code += "$stop)";
  for (const std::int64_t cells : {65538, 65539, 100000, 200000}) {
    std::unique_ptr<PreparedRun> run;
    StringSink trace;
    const test::Outcome outcome = test::capture([&] {
      run = std::make_unique<PreparedRun>(*PoolSize::of(cells),
                                          Notation::machine);
      run->read(code, "()");
      World& world = run->world;
      world.machine.load(run->code(), run->arglist());
      const auto in_use = static_cast<std::uint64_t>(
          world.store.pool_size() - 1 - world.store.free_cells());
      JsonTraceWriter json(world.names, world.store, trace, 1, 0);
      Observers observers;
      observers.add(json);
      RunDriver driver(world.machine);
      driver.observe(observers);
      driver.first();
      const auto used = used_by_cycle(trace.text());
      ASSERT_FALSE(used.empty()) << cells;
      EXPECT_EQ(used.begin()->first, 1U) << cells;
      // The first sample holds what was read and the machine's own two
      // names, made as it starts.
      const std::uint64_t first = used.begin()->second;
      EXPECT_GE(first, in_use) << cells;
      EXPECT_LE(first, in_use + 2) << cells;
      for (const auto& [cycle, n] : used)
        EXPECT_EQ(n, first + cycle - 1) << cells << " at cycle " << cycle;
      if (cells <= 65539) {
        EXPECT_GE(used.size(), 3U) << cells;
      }
    });
    EXPECT_FALSE(outcome.halt.has_value()) << cells << outcome.console;
  }
}

// The numbers of each line of type `type`: the value of `field`, by line.
std::vector<std::uint64_t> field_of(const std::string& trace,
                                    const std::string& type,
                                    const std::string& field) {
  std::vector<std::uint64_t> values;
  const std::string head = "{\"type\":\"" + type + "\"";
  for (std::size_t at = trace.find(head); at != std::string::npos;
       at = trace.find(head, at + 1)) {
    const std::size_t end = trace.find('\n', at);
    const std::size_t f = trace.find("\"" + field + "\":", at);
    if (f == std::string::npos || f > end) continue;
    values.push_back(std::stoull(trace.substr(f + field.size() + 3)));
  }
  return values;
}

// The trace of the queens of examples/ in a pool of `cells` on `kind`.
std::string queens_trace(MachineKind kind, std::int64_t cells,
                         std::uint64_t window_bytes = 0,
                         std::uint64_t most_bytes = 0) {
  std::string error;
  const std::string dir = std::string(SECDR_SOURCE_DIR) + "/examples/queens/";
  const std::optional<std::string> code = read_file(dir + "code", error);
  const std::optional<std::string> args = read_file(dir + "args", error);
  EXPECT_TRUE(code && args) << error;
  if (!code || !args) return "";
  std::unique_ptr<PreparedRun> run;
  StringSink trace;
  const test::Outcome outcome = test::capture([&] {
    run =
        std::make_unique<PreparedRun>(*PoolSize::of(cells), Notation::machine);
    run->read(*code, *args);
    World& world = run->world;
    world.machine.set_kind(kind);
    world.machine.load(run->code(), run->arglist());
    JsonTraceWriter json(world.names, world.store, trace, 1, 0);
    json.limit_bytes(window_bytes, most_bytes);
    Observers observers;
    observers.add(json);
    RunDriver driver(world.machine);
    driver.observe(observers);
    driver.first();
    json.end("result", world.counters.total());
    EXPECT_EQ(json.over_bound(), most_bytes != 0);
    EXPECT_EQ(json.cut_by_bytes(), window_bytes != 0);
  });
  EXPECT_FALSE(outcome.halt.has_value()) << outcome.console;
  return std::string(trace.text());
}

// After each collection the sample's "kept" is what it kept: the cells in
// use right then. On the exact machine those are every cell retained so
// far; on the roomy one, the cells reachable at that collection, which is
// its "marked".
TEST(JsonTrace, KeptIsWhatTheLastCollectionKept) {
  for (const MachineKind kind : {MachineKind::exact, MachineKind::roomy}) {
    const std::string trace = queens_trace(kind, 1500);
    const std::vector<std::uint64_t> marked =
        field_of(trace, "collection", "marked");
    ASSERT_GE(marked.size(), 3U);
    std::uint64_t previous = 0;
    // The sample that follows each collection line.
    const std::string head = "{\"type\":\"collection\"";
    std::size_t n = 0;
    std::uint64_t retained = 0;
    for (std::size_t at = trace.find(head); at != std::string::npos;
         at = trace.find(head, at + 1), ++n) {
      const std::string sample = trace.substr(trace.find('\n', at) + 1);
      ASSERT_EQ(sample.rfind("{\"type\":\"cells\"", 0), 0U);
      const std::uint64_t used = field_of(sample, "cells", "used").front();
      const std::uint64_t kept = field_of(sample, "cells", "kept").front();
      EXPECT_EQ(kept, used) << n;
      EXPECT_LT(kept, 1500U) << n;
      retained += marked[n];
      if (kind == MachineKind::roomy) {
        EXPECT_EQ(kept, marked[n]) << n;
      } else {
        EXPECT_EQ(kept, retained) << n;
        EXPECT_GE(kept, previous) << n;
      }
      previous = kept;
    }
    // Between collections "kept" stays.
    const std::vector<std::uint64_t> kept = field_of(trace, "cells", "kept");
    EXPECT_EQ(kept.front(), 0U);
  }
}

// A bound on the window's bytes ends the cycles written, and the lines of
// the whole run go on; a bound on all of them stops the trace and says so.
TEST(JsonTrace, BoundsOnBytes) {
  const std::string whole = queens_trace(MachineKind::exact, 32767);
  const std::size_t cycles = field_of(whole, "cycle", "cycle").size();
  const std::size_t backtracks = field_of(whole, "backtrack", "cycle").size();
  ASSERT_GT(cycles, 1000U);
  ASSERT_GT(backtracks, 10U);
  const std::string cut = queens_trace(MachineKind::exact, 32767, 20000, 0);
  const std::vector<std::uint64_t> shown = field_of(cut, "cycle", "cycle");
  ASSERT_FALSE(shown.empty());
  EXPECT_LT(shown.size(), cycles);
  for (std::size_t k = 0; k < shown.size(); ++k) EXPECT_EQ(shown[k], k + 1);
  // The last cycle written began before the bound, the next one after it.
  const auto line_of = [&](std::uint64_t n) {
    return cut.find("{\"type\":\"cycle\",\"cycle\":" + std::to_string(n) + ",");
  };
  EXPECT_LT(cut.find('\n', line_of(shown.back() - 1)), 20000U);
  EXPECT_GE(cut.find('\n', line_of(shown.back())) + 1, 20000U);
  EXPECT_EQ(field_of(cut, "backtrack", "cycle").size(), backtracks);
  EXPECT_NE(cut.find("{\"type\":\"end\""), std::string::npos);

  const std::string over = queens_trace(MachineKind::exact, 32767, 0, 30000);
  EXPECT_LE(over.size(), 30000U);
  EXPECT_EQ(over.find("{\"type\":\"end\""), std::string::npos);
  EXPECT_EQ(over.back(), '\n') << "each line written whole";
}

// The roomy machine's pool grows in a deep recursion: the record of each
// collection that grew it names the new pool, and every record's marked and
// collected cells make up the pool as it stands after it.
TEST(JsonTrace, ACollectionThatGrowsThePoolNamesIt) {
  const lisp::Compiled compiled = lisp::compile(
      "(define (count n) (if (= n 0) 0 (+ 1 (count (- n 1)))))\n"
      "(define (main) (count 20000))\n",
      "count.scm");
  ASSERT_TRUE(compiled.ok());
  std::unique_ptr<PreparedRun> run;
  StringSink trace;
  const test::Outcome outcome = test::capture([&] {
    run = std::make_unique<PreparedRun>(PoolSize(), Notation::machine, false,
                                        MachineKind::roomy);
    run->read(compiled.code, "()");
    World& world = run->world;
    world.machine.load(run->code(), run->arglist());
    JsonTraceWriter json(world.names, world.store, trace, 1, 0);
    Observers observers;
    observers.add(json);
    RunDriver driver(world.machine);
    driver.observe(observers);
    driver.first();
  });
  ASSERT_FALSE(outcome.halt.has_value()) << outcome.console;
  const std::string& text = trace.text();
  auto number_after = [&](std::size_t at, const std::string& key) {
    return std::stoull(text.substr(text.find(key, at) + key.size()));
  };
  std::uint64_t pool = 32'767;
  int grown = 0;
  int records = 0;
  const std::string head = "{\"type\":\"collection\"";
  for (std::size_t at = text.find(head); at != std::string::npos;
       at = text.find(head, at + 1)) {
    const std::size_t end = text.find('\n', at);
    const std::size_t pool_at = text.find("\"pool\":", at);
    if (pool_at < end) {
      const std::uint64_t grew_to = number_after(at, "\"pool\":");
      EXPECT_GT(grew_to, pool);
      pool = grew_to;
      ++grown;
    }
    EXPECT_EQ(
        number_after(at, "\"marked\":") + number_after(at, "\"collected\":"),
        pool - 1);
    ++records;
  }
  EXPECT_GT(grown, 0);
  EXPECT_GT(records, grown);
  EXPECT_EQ(pool, static_cast<std::uint64_t>(run->world.store.pool_size()));
}

}  // namespace

}  // namespace secdr
