// The one cell record of the system, its type tag, the kind predicates and
// the checked accessors through which every other part reads cells.
#pragma once

#include <cstdint>

// Cells refer to each other with 32-bit references where the pool can be
// placed in the low 2 GiB of the address space (x86-64 Linux, MAP_32BIT):
// a reference is then the cell's address itself, loaded with one 32-bit
// load. Elsewhere, and with SECDR_WIDE_REFS, a reference is a pointer.
#if defined(__linux__) && defined(__x86_64__) && !defined(SECDR_WIDE_REFS)
#define SECDR_COMPACT_REFS 1
#else
#define SECDR_COMPACT_REFS 0
#endif

namespace secdr {

struct Exp;

// A reference to a cell as a cell stores it. It converts to and from Exp*,
// the handle through which every part of the system works on cells.
#if SECDR_COMPACT_REFS
class Ref {
 public:
  Ref() = default;
  Ref(Exp* x)  // NOLINT(google-explicit-constructor): it stands for Exp*
      : bits_(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(x))) {
  }
  operator Exp*() const {  // NOLINT(google-explicit-constructor)
    return reinterpret_cast<Exp*>(static_cast<std::uintptr_t>(bits_));
  }
  Exp* operator->() const { return *this; }

 private:
  std::uint32_t bits_;
};
#else
using Ref = Exp*;
#endif

enum class ExpType : std::uint8_t {
  symbol = 0,
  number = 1,
  sign = 2,
  pair = 3
};

// 24 bytes with 32-bit references. The fields that every instruction
// touches (the kind, car and cdr, and the downlink that allocation follows)
// come first, so they share a cache line but in one cell of eight.
struct Exp {
  ExpType kind;
  std::uint8_t mark;  // 1 once a collection has retained the cell
  // Set while a retained pair is in the collector's remembered set.
  bool remembered;
  Ref car;  // pair payload
  Ref cdr;
  // Payload word: a number's value, a symbol's name index or a sign's key.
  std::int32_t word;
  Ref downlink;  // next cell downward; the free chain runs along these
  Ref uplink;    // next cell upward on the cell chain; null at the top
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
