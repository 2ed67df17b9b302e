// The 42 instructions in their fixed order: the one list from which the
// opcode enumeration, the sign texts and every opcode-indexed table come.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace secdr {

// X(enumerator, sign text), in opcode order 0 to 41.
#define SECDR_INSTRUCTIONS(X) \
  X(ADD, "$add")              \
  X(AP, "$ap")                \
  X(AP0, "$ap0")              \
  X(BKPT, "$bkpt")            \
  X(CAR, "$car")              \
  X(CDR, "$cdr")              \
  X(CAAR, "$caar")            \
  X(CADR, "$cadr")            \
  X(CDAR, "$cdar")            \
  X(CDDR, "$cddr")            \
  X(CADAR, "$cadar")          \
  X(CADDR, "$caddr")          \
  X(CDDAR, "$cddar")          \
  X(CDDDR, "$cdddr")          \
  X(CADDDR, "$cadddr")        \
  X(CDDDDR, "$cddddr")        \
  X(CONS, "$cons")            \
  X(DIV, "$div")              \
  X(DUM, "$dum")              \
  X(EQ, "$eq")                \
  X(ATOM, "$atom")            \
  X(NADA, "$nada")            \
  X(NUMBER, "$number")        \
  X(PAIR, "$pair")            \
  X(SIGN, "$sign")            \
  X(SYMBOL, "$symbol")        \
  X(JOIN, "$join")            \
  X(LD, "$ld")                \
  X(LDC, "$ldc")              \
  X(LDE, "$lde")              \
  X(LDF, "$ldf")              \
  X(LT, "$lt")                \
  X(MUL, "$mul")              \
  X(NON, "$non")              \
  X(RAP, "$rap")              \
  X(RTN, "$rtn")              \
  X(SEL, "$sel")              \
  X(RPLACA, "$rplaca")        \
  X(SOR, "$sor")              \
  X(STOP, "$stop")            \
  X(SUB, "$sub")              \
  X(UPD, "$upd")

enum class Opcode : std::uint8_t {
#define SECDR_ENUMERATOR(name, text) name,
  SECDR_INSTRUCTIONS(SECDR_ENUMERATOR)
#undef SECDR_ENUMERATOR
};

// The number of instructions, counted from the list.
#define SECDR_ONE(name, text) +1
inline constexpr int kOpcodeCount = 0 SECDR_INSTRUCTIONS(SECDR_ONE);
#undef SECDR_ONE

inline constexpr std::array<std::string_view, kOpcodeCount> kSignTexts = {
#define SECDR_TEXT(name, text) text,
    SECDR_INSTRUCTIONS(SECDR_TEXT)
#undef SECDR_TEXT
};

static_assert(kOpcodeCount == 42);
static_assert(static_cast<int>(Opcode::UPD) == kOpcodeCount - 1);
static_assert(static_cast<int>(Opcode::ATOM) == 20);
static_assert(static_cast<int>(Opcode::RPLACA) == 37);
static_assert(static_cast<int>(Opcode::STOP) == 39);

// The printable text of an opcode. The table is fixed when the program is
// built, so the start-up step that fills it has nothing left to do.
inline std::string_view signname(std::uint8_t opcode) {
  return kSignTexts[opcode];
}

// The opcode whose sign text equals `text` exactly; otherwise the run ends.
std::uint8_t getopcode(std::string_view text);

}  // namespace secdr
