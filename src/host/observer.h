// The observers of a run: whatever watches the machine (a trace in one of its
// formats, the collector's reports, a watch for an ending signal) is told of
// each instruction, collection and backtrack through the cycle's hook. The
// answers and the failure are the front end's to report: it writes them to
// the structured trace itself (JsonTraceWriter::result and ::failure).
#pragma once

#include <cstdint>
#include <vector>

#include "machine/cycle_policy.h"

namespace secdr {

class RunObserver : public CycleHook {
 public:
  void instruction(std::uint64_t, const Exp*, const Registers&) override {}

 protected:
  ~RunObserver() = default;
};

// Several observers behind the one hook of a traced cycle, told in the order
// they were added.
class Observers final : public CycleHook {
 public:
  void add(RunObserver& observer) { list_.push_back(&observer); }

  void instruction(std::uint64_t cycle, const Exp* instruction,
                   const Registers& registers) override {
    for (RunObserver* o : list_) o->instruction(cycle, instruction, registers);
  }
  void collection() override {
    for (RunObserver* o : list_) o->collection();
  }
  void backtrack(const Registers& registers) override {
    for (RunObserver* o : list_) o->backtrack(registers);
  }

 private:
  std::vector<RunObserver*> list_;
};

}  // namespace secdr
