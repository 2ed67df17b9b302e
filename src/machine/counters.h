// The per-instruction counters of a run: one 64-bit count for each opcode,
// which the cycle adds to and the histogram reports.
#pragma once

#include <array>
#include <cstdint>

#include "instructions/opcode.h"

namespace secdr {

class Counters {
 public:
  Counters() { initcycles(); }
  void initcycles() { cycles.fill(0); }
  // The number of machine cycles, the sum of the counts.
  std::uint64_t total() const {
    std::uint64_t sum = 0;
    for (const auto count : cycles) sum += count;
    return sum;
  }

  std::array<std::uint64_t, kOpcodeCount> cycles;
};

}  // namespace secdr
