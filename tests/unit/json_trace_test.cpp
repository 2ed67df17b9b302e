// The structured trace's samples of the pool: the cells in use as the
// machine has them, in pools of every size, a large pool being linked a
// part at a time.
#include "host/json_trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "host/answers.h"
#include "host/observer.h"
#include "host/prepared_run.h"
#include "lisp/compiler.h"
#include "platform/text_sink.h"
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
