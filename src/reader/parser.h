// Reads one expression of the input notation into cells: symbols, numbers,
// signs, lists and dotted tails. Reading never collects.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/text_file.h"
#include "reader/scanner.h"

namespace secdr {

class CellStore;
class NameTable;
struct Exp;

enum class Echo : bool { off, on };

class Reader {
 public:
  // Lists open at once while reading; opening one more ends the run with
  // the stack-overflow report.
  static constexpr std::size_t kMaxDepth = 10'000;

  Reader(CellStore& store, NameTable& names) : store_(store), names_(names) {}

  // Reads one expression from `file` into `target`, then ends the echo line.
  // With Echo::off nothing read is written to the console (a failure still
  // writes its line).
  void readexp(InputFile& file, Exp*& target, Echo echo = Echo::on);
  // Reads one expression from `text`, as from a file that holds it.
  Exp* readtext(std::string_view text, Echo echo = Echo::on);

  // Where the last token read begins (or where the input ended), also
  // after a read that failed.
  const TokenPlace& place() const { return place_; }

 private:
  CellStore& store_;
  NameTable& names_;
  TokenPlace place_;
};

// The 16-bit value of a number token: digits, or "-" or "_" and digits.
std::int16_t strtoint(std::string_view text);

Exp* makenumber(CellStore& store, std::string_view text);

}  // namespace secdr
