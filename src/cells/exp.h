// The one cell record of the system, its type tag, the kind predicates and
// the checked accessors through which every other part reads cells.
#pragma once

#include <cstdint>

namespace secdr {

enum class ExpType : std::uint8_t {
  symbol = 0,
  number = 1,
  sign = 2,
  pair = 3
};

struct Exp {
  Exp* uplink;    // next cell upward on the cell chain; null at the top
  Exp* downlink;  // next cell downward; the free chain runs along these
  Exp* car;       // pair payload
  Exp* cdr;
  // Payload word: a number's value, a symbol's name index or a sign's key.
  std::int32_t word;
  std::uint8_t mark;  // 1 once a collection has retained the cell
  ExpType kind;
  // Set while a retained pair is in the collector's remembered set.
  bool remembered;
};

inline ExpType exptype(const Exp* x) { return x->kind; }
inline bool issymbol(const Exp* x) { return x->kind == ExpType::symbol; }
inline bool isnumber(const Exp* x) { return x->kind == ExpType::number; }
inline bool issign(const Exp* x) { return x->kind == ExpType::sign; }
inline bool ispair(const Exp* x) { return x->kind == ExpType::pair; }

// The failures of the checked accessors: each writes its line and ends the run.
[[noreturn]] void fail_index();
[[noreturn]] void fail_value();
[[noreturn]] void fail_key();
[[noreturn]] void fail_car(const Exp* x);
[[noreturn]] void fail_cdr(const Exp* x);

inline std::uint8_t index(const Exp* x) {
  if (!issymbol(x)) [[unlikely]]
    fail_index();
  return static_cast<std::uint8_t>(x->word);
}
inline std::int32_t value(const Exp* x) {
  if (!isnumber(x)) [[unlikely]]
    fail_value();
  return x->word;
}
inline std::uint8_t key(const Exp* x) {
  if (!issign(x)) [[unlikely]]
    fail_key();
  return static_cast<std::uint8_t>(x->word);
}
inline Exp* car(const Exp* x) {
  if (!ispair(x)) [[unlikely]]
    fail_car(x);
  return x->car;
}
inline Exp* cdr(const Exp* x) {
  if (!ispair(x)) [[unlikely]]
    fail_cdr(x);
  return x->cdr;
}

// The name index of "nil": it is interned first, before any other name.
inline constexpr std::uint8_t kNilIndex = 1;

// True for every symbol cell named "nil", not only the shared one.
inline bool isnada(const Exp* x) {
  return issymbol(x) && static_cast<std::uint8_t>(x->word) == kNilIndex;
}

}  // namespace secdr
