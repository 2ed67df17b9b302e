// The data of the source text as the source reader makes them: symbols,
// integers, booleans and lists, each with the line and column where it
// begins.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lisp/error.h"

namespace secdr::lisp {

struct Datum {
  enum class Kind { symbol, integer, boolean, list };

  Kind kind = Kind::list;
  Pos pos;
  std::string name;             // symbol: lower-cased
  std::int32_t value = 0;       // integer
  bool truth = false;           // boolean
  std::vector<Datum> items;     // list: the elements
  std::shared_ptr<Datum> tail;  // list: the dotted tail, or none

  bool is_symbol(std::string_view s) const {
    return kind == Kind::symbol && name == s;
  }
  bool is_list() const { return kind == Kind::list; }
  bool is_proper_list() const { return kind == Kind::list && !tail; }
  bool is_nil() const { return kind == Kind::list && items.empty() && !tail; }
};

// Lists open at once in the source; one more is an error.
inline constexpr int kMaxSourceNesting = 1000;

// Reads every datum of `source`, in order. Throws CompileError.
std::vector<Datum> read_source(std::string_view source);

}  // namespace secdr::lisp
