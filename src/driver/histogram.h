// The per-instruction counters and the histogram report of a run.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "reader/signs.h"

namespace secdr {

class Counters {
 public:
  Counters() { initcycles(); }
  void initcycles() { cycles.fill(0); }
  std::uint64_t total() const;

  std::array<std::uint64_t, kOpcodeCount> cycles;
};

// Writes the 14 lines of entries, the rule and the total to the console.
void histogram(const Counters& counters);

// The share count/total as "d.dd": taken to 12 significant digits, then
// rounded half up to two decimals.
std::string format_share(std::uint64_t count, std::uint64_t total);
// The number of decimal digits of n (at least 1).
int decimal_width(std::uint64_t n);

}  // namespace secdr
