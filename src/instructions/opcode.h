// The 42 instructions in their fixed order: the one list from which the
// opcode enumeration, the sign texts and every opcode-indexed table come.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace secdr {

// What follows an instruction in C, before the rest of the code: nothing,
// one datum (a position or a constant), one code list, or two code lists
// (the two branches of a selection or a choice).
enum class Operands : std::uint8_t { none, datum, code, two_codes };

// X(enumerator, sign text, operands), in opcode order 0 to 41.
#define SECDR_INSTRUCTIONS(X) \
  X(ADD, "$add", none)        \
  X(AP, "$ap", none)          \
  X(AP0, "$ap0", none)        \
  X(BKPT, "$bkpt", none)      \
  X(CAR, "$car", none)        \
  X(CDR, "$cdr", none)        \
  X(CAAR, "$caar", none)      \
  X(CADR, "$cadr", none)      \
  X(CDAR, "$cdar", none)      \
  X(CDDR, "$cddr", none)      \
  X(CADAR, "$cadar", none)    \
  X(CADDR, "$caddr", none)    \
  X(CDDAR, "$cddar", none)    \
  X(CDDDR, "$cdddr", none)    \
  X(CADDDR, "$cadddr", none)  \
  X(CDDDDR, "$cddddr", none)  \
  X(CONS, "$cons", none)      \
  X(DIV, "$div", none)        \
  X(DUM, "$dum", none)        \
  X(EQ, "$eq", none)          \
  X(ATOM, "$atom", none)      \
  X(NADA, "$nada", none)      \
  X(NUMBER, "$number", none)  \
  X(PAIR, "$pair", none)      \
  X(SIGN, "$sign", none)      \
  X(SYMBOL, "$symbol", none)  \
  X(JOIN, "$join", none)      \
  X(LD, "$ld", datum)         \
  X(LDC, "$ldc", datum)       \
  X(LDE, "$lde", code)        \
  X(LDF, "$ldf", code)        \
  X(LT, "$lt", none)          \
  X(MUL, "$mul", none)        \
  X(NON, "$non", none)        \
  X(RAP, "$rap", none)        \
  X(RTN, "$rtn", none)        \
  X(SEL, "$sel", two_codes)   \
  X(RPLACA, "$rplaca", none)  \
  X(SOR, "$sor", two_codes)   \
  X(STOP, "$stop", none)      \
  X(SUB, "$sub", none)        \
  X(UPD, "$upd", none)

enum class Opcode : std::uint8_t {
#define SECDR_ENUMERATOR(name, text, operands) name,
  SECDR_INSTRUCTIONS(SECDR_ENUMERATOR)
#undef SECDR_ENUMERATOR
};

// The number of instructions, counted from the list.
#define SECDR_ONE(name, text, operands) +1
inline constexpr int kOpcodeCount = 0 SECDR_INSTRUCTIONS(SECDR_ONE);
#undef SECDR_ONE

inline constexpr std::array<std::string_view, kOpcodeCount> kSignTexts = {
#define SECDR_TEXT(name, text, operands) text,
    SECDR_INSTRUCTIONS(SECDR_TEXT)
#undef SECDR_TEXT
};

inline constexpr std::array<Operands, kOpcodeCount> kOperandShapes = {
#define SECDR_SHAPE(name, text, operands) Operands::operands,
    SECDR_INSTRUCTIONS(SECDR_SHAPE)
#undef SECDR_SHAPE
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

inline constexpr std::string_view signtext(Opcode op) {
  return kSignTexts[static_cast<std::size_t>(op)];
}

inline constexpr Operands operands(Opcode op) {
  return kOperandShapes[static_cast<std::size_t>(op)];
}

// The number of operands that follow the instruction in C.
inline constexpr int operand_count(Opcode op) {
  switch (operands(op)) {
    case Operands::none:
      return 0;
    case Operands::datum:
    case Operands::code:
      return 1;
    case Operands::two_codes:
      return 2;
  }
  return 0;
}

// The opcode whose sign text equals `text` exactly; otherwise the run ends.
std::uint8_t getopcode(std::string_view text);

}  // namespace secdr
