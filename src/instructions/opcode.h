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

// What each instruction does to the registers, in opcode order beside the
// list above: `does`, one line in the notation of docs/instructions.md
// ((a b . s): a on top, b under it, s the rest); `makes`, the cells it makes
// as paths into the state after it (a register, then .car and .cdr steps),
// alternatives apart by " | " when it makes one set or another; `writes`,
// the cell whose car it sets in place, as a path into the state before it.
// On the roomy machine a tail call makes no call entry, so `$ap` and `$rap`
// may make fewer cells than they name. The viewer's page gets this table.
struct Transition {
  std::string_view sign;
  std::string_view does;
  std::string_view makes;
  std::string_view writes;
};

inline constexpr std::array<Transition, kOpcodeCount> kTransitions = {{
    {"$add", "adds: S (a b . s) → (b + a . s)", "S S.car", ""},
    {"$ap",
     "calls the closure (f . e): S ((f . e) v . s) → nil, E → (v . e), C → f, "
     "D → (s E C . D)",
     "E D D.cdr D.cdr.cdr", ""},
    {"$ap0",
     "forces a recipe r = (nil f . e): S (r . s) → nil, E → e, C → f, D → ((r "
     ". s) E C . D); a value r = (g . x): S → (x . s)",
     "D D.cdr D.cdr.cdr | S", ""},
    {"$bkpt", "stops at a breakpoint, writing a and b of S (a b . s)", "", ""},
    {"$car", "S (a . s) → (car a . s)", "S", ""},
    {"$cdr", "S (a . s) → (cdr a . s)", "S", ""},
    {"$caar", "S (a . s) → (car car a . s)", "S", ""},
    {"$cadr", "S (a . s) → (car cdr a . s): the second element", "S", ""},
    {"$cdar", "S (a . s) → (cdr car a . s)", "S", ""},
    {"$cddr", "S (a . s) → (cdr cdr a . s)", "S", ""},
    {"$cadar", "S (a . s) → (car cdr car a . s)", "S", ""},
    {"$caddr", "S (a . s) → (car cdr cdr a . s): the third element", "S", ""},
    {"$cddar", "S (a . s) → (cdr cdr car a . s)", "S", ""},
    {"$cdddr", "S (a . s) → (cdr cdr cdr a . s)", "S", ""},
    {"$cadddr", "S (a . s) → (car cdr cdr cdr a . s): the fourth element", "S",
     ""},
    {"$cddddr", "S (a . s) → (cdr cdr cdr cdr a . s)", "S", ""},
    {"$cons", "pairs the top two: S (a b . s) → ((a . b) . s)", "S S.car", ""},
    {"$div", "divides, truncated toward 0: S (a b . s) → (b ÷ a . s)",
     "S S.car", ""},
    {"$dum", "pushes a placeholder frame: E → (_omega . E)", "E", ""},
    {"$eq",
     "compares as structures: S (a b . s) → (t . s), t = _non_nil when a and b "
     "are equal, else nil",
     "S", ""},
    {"$atom", "S (a . s) → (t . s), t = _non_nil when a is not a pair", "S",
     ""},
    {"$nada", "S (a . s) → (t . s), t = _non_nil when a is nil", "S", ""},
    {"$number", "S (a . s) → (t . s), t = _non_nil when a is a number", "S",
     ""},
    {"$pair", "S (a . s) → (t . s), t = _non_nil when a is a pair", "S", ""},
    {"$sign", "S (a . s) → (t . s), t = _non_nil when a is a sign", "S", ""},
    {"$symbol", "S (a . s) → (t . s), t = _non_nil when a is a symbol", "S",
     ""},
    {"$join", "ends a branch of $sel: D (c . d) → d, C → c", "", ""},
    {"$ld",
     "loads element j of frame i of E, for the operand (i . j): S → (x . S)",
     "S", ""},
    {"$ldc", "loads the constant k that follows: S → (k . S)", "S", ""},
    {"$lde", "makes a recipe of the code f that follows: S → ((nil f . E) . S)",
     "S S.car S.car.cdr", ""},
    {"$ldf", "makes a closure of the code f that follows: S → ((f . E) . S)",
     "S S.car", ""},
    {"$lt", "S (a b . s) → (t . s), t = _non_nil when b comes before a", "S",
     ""},
    {"$mul", "multiplies: S (a b . s) → (b × a . s)", "S S.car", ""},
    {"$non",
     "backtracks: restores the newest saved state, R (s e c d . r) → r, S → s, "
     "E → e, C → c, D → d; with R nil the run stops",
     "", ""},
    {"$rap",
     "calls the closure (f . e) recursively: the car of e becomes v, S ((f . "
     "e) v . s) → nil, C → f, D → (s (cdr E) C . D)",
     "D D.cdr D.cdr.cdr", "S.car.cdr"},
    {"$rtn", "returns: S (x . rest) → (x . s), D (s e c . d) → d, E → e, C → c",
     "S", ""},
    {"$sel",
     "selects: S (x . s) → s, C (t u . c) → u when x is nil, else t; D → (c . "
     "D)",
     "D", ""},
    {"$rplaca",
     "the car of a becomes b: S (a b . s) → (a b . s) with a new top pair", "S",
     "S.car"},
    {"$sor",
     "saves a state and takes the first alternative: C (c1 c2 . c) → c1, D → "
     "(c . D), R → (S E c2 (c . D) . R)",
     "D R R.cdr R.cdr.cdr R.cdr.cdr.cdr", ""},
    {"$stop", "stops the machine", "", ""},
    {"$sub", "subtracts: S (a b . s) → (b − a . s)", "S S.car", ""},
    {"$upd",
     "stores a forced value: the car of w becomes (_non_nil . x), S (x . rest) "
     "→ (x . cdr w), D (w e c . d) → d, E → e, C → c",
     "S", "D.car"},
}};

// Each row of kTransitions is the instruction of its opcode.
inline constexpr bool transitions_in_order() {
  for (std::size_t k = 0; k < kTransitions.size(); ++k)
    if (kTransitions[k].sign != kSignTexts[k]) return false;
  return true;
}
static_assert(transitions_in_order());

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
