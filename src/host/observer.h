// The observers of a run: whatever watches the machine (a trace in one of its
// formats, the collector's reports, a watch for an ending signal) is told of
// each instruction, collection and backtrack through the cycle's hook, and of
// each answer and the failure by the front end that runs the machine.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "machine/cycle_policy.h"

namespace secdr {

class RunObserver : public CycleHook {
 public:
  void instruction(std::uint64_t, const Exp*, const Registers&) override {}
  // The machine stopped with an answer (the `number`-th of the run, from 1):
  // `value` is its result.
  virtual void answer(std::uint64_t /*number*/, const Exp* /*value*/) {}
  // The run failed with `line`, the failure's message.
  virtual void failure(std::string_view /*line*/) {}

 protected:
  ~RunObserver() = default;
};

// Several observers behind the one hook of a traced cycle, told in the order
// they were added.
class Observers final : public CycleHook {
 public:
  void add(RunObserver& observer) { list_.push_back(&observer); }
  bool empty() const { return list_.empty(); }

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
  void answer(std::uint64_t number, const Exp* value) {
    for (RunObserver* o : list_) o->answer(number, value);
  }
  void failure(std::string_view line) {
    for (RunObserver* o : list_) o->failure(line);
  }

 private:
  std::vector<RunObserver*> list_;
};

}  // namespace secdr
