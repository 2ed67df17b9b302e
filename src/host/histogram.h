// The histogram report of a run's instruction counters.
#pragma once

#include <cstdint>
#include <string>

#include "machine/counters.h"

namespace secdr {

// Writes the 14 lines of entries, the rule and the total to the console.
void histogram(const Counters& counters);

// The share count/total as "d.dd": taken to 12 significant digits, then
// rounded half up to two decimals.
std::string format_share(std::uint64_t count, std::uint64_t total);
// The number of decimal digits of n (at least 1).
int decimal_width(std::uint64_t n);

}  // namespace secdr
