// What the front ends' command lines share: the sizes a pool may have, and
// whole numbers given as option values, each fault one message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace secdr {

// The pool's size in cells, from the smallest that can hold nil to the
// largest that leaves room in the low 2 GiB, where 32-bit references reach
// the cells, for the rest of the program (cells of 16 bytes: 512 MiB).
inline constexpr std::int64_t kMinPoolCells = 1;
inline constexpr std::int64_t kMaxPoolCells = 33'554'432;

// A whole number written in decimal digits, within [low, high]. On a fault,
// `error` gets the message, which names the option as `option_name`.
bool parse_number(std::string_view option_name, std::string_view digits,
                  std::uint64_t low, std::uint64_t high, std::uint64_t& result,
                  std::string& error);

// The same for a signed or unsigned type of the caller's.
template <typename T>
bool parse_number(std::string_view option_name, std::string_view digits, T low,
                  T high, T& result, std::string& error) {
  std::uint64_t n = 0;
  if (!parse_number(option_name, digits, static_cast<std::uint64_t>(low),
                    static_cast<std::uint64_t>(high), n, error)) {
    return false;
  }
  result = static_cast<T>(n);
  return true;
}

}  // namespace secdr
