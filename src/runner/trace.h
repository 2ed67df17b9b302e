// Lines that show the machine's state: one per cycle in a trace, one after
// a failure, and the lines a trace writes at each collection and backtrack.
#pragma once

#include <cstdint>
#include <string>

#include "machine/cycle_policy.h"

namespace secdr {
class CellStore;
class NameTable;
class Writer;
}  // namespace secdr

namespace secdr::runner {

// "CYCLE INSTRUCTION OPERANDS  S=...  E=...  C=...  D=...  R=...": the
// registers as the cycle holds them before the instruction runs, C past the
// instruction and its operands, every structure written short.
std::string state_line(const NameTable& names, std::uint64_t cycle,
                       const Exp* instruction, const Registers& registers);
// The registers alone, "S=...  E=...  C=...  D=...  R=...".
std::string registers_text(const NameTable& names, const Registers& registers);

// Writes a trace: the cycle lines of the window [from, from + count) (count
// 0: to the end), and, while the window is open, a line after each
// collection and each backtrack by "$non".
class TraceWriter final : public CycleHook {
 public:
  TraceWriter(const NameTable& names, const CellStore& store, Writer& out,
              std::uint64_t from, std::uint64_t count);

  void instruction(std::uint64_t cycle, const Exp* instruction,
                   const Registers& registers) override;
  void collection() override;
  void backtrack(const Registers& registers) override;

 private:
  bool open() const;

  const NameTable& names_;
  const CellStore& store_;
  Writer& out_;
  std::uint64_t from_;
  std::uint64_t last_;  // the last cycle of the window
  std::uint64_t cycle_ = 0;
  std::uint64_t collections_ = 0;
  std::string line_;
};

}  // namespace secdr::runner
