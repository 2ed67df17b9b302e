// Reads one expression of the input notation into cells: symbols, numbers,
// signs, lists and dotted tails. Reading never collects.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/text_file.h"

namespace secdr {

class CellStore;
class NameTable;
struct Exp;

class Reader {
 public:
  // Lists open at once while reading; opening one more ends the run with
  // the stack-overflow report.
  static constexpr std::size_t kMaxDepth = 10'000;

  Reader(CellStore& store, NameTable& names) : store_(store), names_(names) {}

  // Reads one expression from `file` into `target`, then ends the echo line.
  void readexp(InputFile& file, Exp*& target);

 private:
  CellStore& store_;
  NameTable& names_;
};

// The 16-bit value of a number token: digits, or "-" or "_" and digits.
std::int16_t strtoint(std::string_view text);

Exp* makenumber(CellStore& store, std::string_view text);

}  // namespace secdr
