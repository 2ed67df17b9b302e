// What the front ends' command lines share: whole numbers given as option
// values, and the pool's size among them, each fault one message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cells/pool_size.h"

namespace secdr {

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

// A pool's size in cells, from PoolSize::kLeast to PoolSize::kMost.
bool parse_pool_size(std::string_view option_name, std::string_view digits,
                     PoolSize& result, std::string& error);

}  // namespace secdr
