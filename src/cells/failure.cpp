// The machine's words for its failures.
#include "cells/failure.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace secdr {

namespace {

// Turns a failure kind into the line the machine writes for it, and ends the run with that line. A
// constant table holds one row per kind, and its order is checked at compile time so that a lookup
// is plain indexing. The fail function builds the line through failure_line, then hands kind, line
// and instruction to fatal.
struct Words {
  Failure kind;
  // "#" stands where the detail's number goes.
  std::string_view line;
};

// Rows stand in the order of the Failure values, since failure_line uses the kind as the row
// number; a new kind needs its row at the same position.
constexpr Words kMachineWords[] = {
    {Failure::other, ""},
    {Failure::car_of_atom, "[car] arg not _pair! #"},
    {Failure::cdr_of_atom, "[cdr] arg not _pair! #"},
    {Failure::index_of_non_symbol, "[index] arg not _symbol!"},
    {Failure::value_of_non_number, "[value] arg not _number!"},
    {Failure::key_of_non_sign, "[key] arg not _sign!"},
    {Failure::add_of_non_numbers, "[do_add] arg(s) not _number(s)!"},
    {Failure::sub_of_non_numbers, "[do_sub] arg(s) not _number(s)!"},
    {Failure::mul_of_non_numbers, "[do_mul] arg(s) not _number(s)!"},
    {Failure::div_of_non_numbers, "[do_div] arg(s) not _number(s)!"},
    {Failure::zero_divide, "[do_div] ZERO DIVIDE ATTEMPT!"},
    {Failure::fetch_of_atom, "[car] arg not _pair! #"},
    {Failure::fetch_of_non_sign,
     "[eval] ord(exptype(nextexp)) = # <> ord(_sign)!"},
    {Failure::setcar_of_atom, "[setcar] target not _pair!"},
    {Failure::conspair_out_of_cells, "[conspair] OUT OF MEMORY!"},
    {Failure::consnumber_out_of_cells, "[consnumber] OUT OF MEMORY!"},
    {Failure::makeexp_out_of_cells, "[makeexp] OUT OF MEMORY!"},
    {Failure::no_pool, "CAN'T INITIALIZE MEMORY!"},
    {Failure::memory_corrupted, "MEMORY CORRUPTED!"},
    {Failure::initmem_links, "[initmem] downlinks <> uplinks!"},
    {Failure::initmem_verify, "[initmem] verify <> downlinks!"},
    {Failure::name_table_full, "nametable overflow"},
    {Failure::runtime_error, ""},
    {Failure::unexpected_token, ""},
    {Failure::missing_rparen, ""},
};

constexpr bool words_in_order() {
  for (std::size_t k = 0; k < std::size(kMachineWords); ++k)
    if (static_cast<std::size_t>(kMachineWords[k].kind) != k) return false;
  return true;
}
// The order check alone would accept a table cut short at its end, so the size is compared with
// the last kind too.
static_assert(words_in_order() &&
              std::size(kMachineWords) ==
                  static_cast<std::size_t>(Failure::missing_rparen) + 1);

}  // namespace

std::string failure_line(Failure kind, int detail) {
  const auto k = static_cast<std::size_t>(kind);
  // A kind beyond the table yields an empty line instead of a read past its end.
  if (k >= std::size(kMachineWords)) return {};
  const std::string_view words = kMachineWords[k].line;
  const std::size_t mark = words.find('#');
  if (mark == std::string_view::npos) return std::string(words);
  // Only the first "#" is replaced: car_of_atom with detail 1, a number cell, gives "[car] arg not
  // _pair! 1".
  return std::string(words.substr(0, mark)) + std::to_string(detail) +
         std::string(words.substr(mark + 1));
}

void fail(Failure kind, int detail, std::int16_t instruction) {
  fatal(kind, failure_line(kind, detail), instruction);
}

}  // namespace secdr
