// The one cell record of the system, its type tag, the kind predicates and
// the checked accessors through which every other part reads cells.
#pragma once

#include <bit>
#include <cstddef>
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
// the handle through which every part of the system works on cells. Cells
// are aligned to at least 4 bytes, so the two low bits of a reference are
// 0: a field that holds them otherwise holds no reference (see Exp).
class Ref {
 public:
#if SECDR_COMPACT_REFS
  using Bits = std::uint32_t;
#else
  using Bits = std::uintptr_t;
#endif
  Ref() = default;
  Ref(Exp* x)  // NOLINT(google-explicit-constructor): it stands for Exp*
      : bits_(static_cast<Bits>(reinterpret_cast<std::uintptr_t>(x))) {}
  operator Exp*() const {  // NOLINT(google-explicit-constructor)
    return reinterpret_cast<Exp*>(static_cast<std::uintptr_t>(bits_));
  }
  Exp* operator->() const { return *this; }

  // The field as it is stored, for the fields that hold a word or flags.
  Bits bits() const { return bits_; }
  static Ref of_bits(Bits bits) {
    Ref r;
    r.bits_ = bits;
    return r;
  }

 private:
  Bits bits_;
};

// The kinds, numbered as the failure messages of car and cdr show them.
enum class ExpType : std::uint8_t {
  symbol = 0,
  number = 1,
  sign = 2,
  pair = 3
};

// 16 bytes with 32-bit references, a quarter of a cache line, and four
// fields in all:
// - car: a pair's car; an atom's payload word (a number's value, a
//   symbol's name index or a sign's key).
// - cdr: a pair's cdr, a reference whose two low bits are 0; an atom's
//   kind as the word kind + 1 (1 symbol, 2 number, 3 sign), which no
//   reference can be. A cell is thus a pair exactly when the two low bits
//   of its cdr are 0, and storing a pair's car and cdr makes it one.
// - downlink: the next cell downward; the free chain runs along these.
// - uplink: the next cell upward on the cell chain, null at the top. A
//   cell that a collection retains leaves both chains for good, so its
//   uplink is free to hold its flags instead: kMarked, and kRemembered
//   while it is in the collector's remembered set. A cell on the chain
//   has an uplink with both low bits 0, and so no flag.
struct Exp {
  Ref car;
  Ref cdr;
  Ref downlink;
  Ref uplink;

  static constexpr Ref::Bits kMarked = 1;
  static constexpr Ref::Bits kRemembered = 2;
};
static_assert(alignof(Exp) >= 4, "a reference needs its two low bits free");

inline ExpType exptype(const Exp* x) {
  const Ref::Bits tag = x->cdr.bits();
  return (tag & 3) == 0 ? ExpType::pair : static_cast<ExpType>(tag - 1);
}
inline bool issymbol(const Exp* x) { return x->cdr.bits() == 1; }
inline bool isnumber(const Exp* x) { return x->cdr.bits() == 2; }
inline bool issign(const Exp* x) { return x->cdr.bits() == 3; }
// The byte of the cdr that holds its two low bits, as the pair test reads
// it: one byte tested in memory, apart from the loads of the cdr as a
// reference (GCC keeps a reference loaded for the test in a register of
// its own otherwise, and spills more).
inline unsigned char tagbyte(const Exp* x) {
  constexpr std::size_t low =
      std::endian::native == std::endian::little ? 0 : sizeof(Ref) - 1;
  return reinterpret_cast<const unsigned char*>(&x->cdr)[low];
}
inline bool ispair(const Exp* x) { return (tagbyte(x) & 3) == 0; }

// An atom's payload word, read and written as it stands (the checked
// accessors below read it for a kind they have checked).
inline std::int32_t payload(const Exp* x) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x->car.bits()));
}
// Makes x the atom of kind `kind` (not pair) with payload `word`.
inline void setatom(Exp* x, ExpType kind, std::int32_t word) {
  x->car = Ref::of_bits(static_cast<std::uint32_t>(word));
  x->cdr = Ref::of_bits(static_cast<Ref::Bits>(kind) + 1);
}

// Whether a collection has retained x.
inline bool ismarked(const Exp* x) {
  return (x->uplink.bits() & Exp::kMarked) != 0;
}

// The failures of the checked accessors: each writes its line and ends the run.
[[noreturn]] void fail_index();
[[noreturn]] void fail_value();
[[noreturn]] void fail_key();
[[noreturn]] void fail_car(const Exp* x);
[[noreturn]] void fail_cdr(const Exp* x);

inline std::uint8_t index(const Exp* x) {
  if (!issymbol(x)) [[unlikely]]
    fail_index();
  return static_cast<std::uint8_t>(payload(x));
}
inline std::int32_t value(const Exp* x) {
  if (!isnumber(x)) [[unlikely]]
    fail_value();
  return payload(x);
}
inline std::uint8_t key(const Exp* x) {
  if (!issign(x)) [[unlikely]]
    fail_key();
  return static_cast<std::uint8_t>(payload(x));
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
  return issymbol(x) && static_cast<std::uint8_t>(payload(x)) == kNilIndex;
}

}  // namespace secdr
