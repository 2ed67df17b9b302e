// Option values that are whole numbers.
#include "host/option_number.h"

#include <charconv>

namespace secdr {

// The checks run from empty to non-digit to range, so each fault gets its own message; `result` is
// written only on success and `error` only on a fault.
bool parse_number(std::string_view option_name, std::string_view digits,
                  std::uint64_t low, std::uint64_t high, std::uint64_t& result,
                  std::string& error) {
  // Appends, never `"..." + std::string`: GCC 12 misreports that at -O2.
  std::string quoted(option_name);
  quoted.append(": '").append(digits).append("'");
  if (digits.empty()) {
    error.assign("option '").append(option_name).append("' needs a value");
    return false;
  }
  std::string_view magnitude = digits;
  // The sign is split off so that "-5" is reported as out of range, while a lone "-" or "+5" is
  // not a number.
  const bool negative = magnitude.front() == '-';
  if (negative) magnitude.remove_prefix(1);
  const bool all_digits =
      !magnitude.empty() &&
      magnitude.find_first_not_of("0123456789") == std::string_view::npos;
  if (!all_digits) {
    error = quoted + " is not a number";
    return false;
  }
  std::uint64_t n = 0;
  const auto [end, ec] =
      std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), n);
  const bool zero = ec == std::errc() && n == 0;
  // A value beyond 64 bits shows only in `ec`, as from_chars then leaves n at 0. "-0" passes as 0
  // if `low` is 0.
  if (ec != std::errc() || end != magnitude.data() + magnitude.size() ||
      (negative && !zero) || n < low || n > high) {
    error = quoted + " is out of range (" + std::to_string(low) + " to " +
            std::to_string(high) + ")";
    return false;
  }
  result = n;
  return true;
}

bool parse_pool_size(std::string_view option_name, std::string_view digits,
                     PoolSize& result, std::string& error) {
  PoolSize::Count cells = 0;
  if (!parse_number(option_name, digits, PoolSize::kLeast, PoolSize::kMost,
                    cells, error)) {
    return false;
  }
  // The dereference relies on `of` giving a size for every count within the bounds just checked.
  result = *PoolSize::of(cells);
  return true;
}

}  // namespace secdr
