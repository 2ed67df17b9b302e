// The 25 instructions that compute on the stack alone: the car and cdr
// compositions, "$cons", arithmetic, the two comparisons and the type tests.
#include <limits>

#include "machine/machine.h"
#include "platform/halt.h"

namespace secdr {

// "$car": S = (a . s) becomes (car a . s).
void Machine::exec_car() {
  slot(6) = car(S);         // 1.
  Exp* v = car(slot(6));    // 2.
  S = conspair(v, cdr(S));  // 3.
  slot(6) = nil();          // 4.
}

// "$cdr": S = (a . s) becomes (cdr a . s).
void Machine::exec_cdr() {
  slot(6) = car(S);
  Exp* v = cdr(slot(6));
  S = conspair(v, cdr(S));
  slot(6) = nil();
}

// "$caar" to "$cddddr": the letters between "c" and "r" of the sign name the
// accessors, applied from right to left. The result and cdr(S) stay
// reachable from S while the pair is made, so no slot is needed.
void Machine::exec_cxr(Opcode op) {
  const std::string_view sign = signname(static_cast<std::uint8_t>(op));
  const std::string_view letters = sign.substr(2, sign.size() - 3);
  Exp* v = car(S);
  for (auto letter = letters.rbegin(); letter != letters.rend(); ++letter) {
    v = *letter == 'a' ? car(v) : cdr(v);
  }
  S = conspair(v, cdr(S));
}

// "$cons": S = (a b . s) becomes ((a . b) . s).
void Machine::exec_cons() {
  slot(4) = car(S);  // 1.
  slot(5) = car(cdr(S));
  slot(kPartial) = conspair(slot(4), slot(5));  // 2.
  S = conspair(slot(kPartial), cdr(cdr(S)));    // 3.
  slot(4) = slot(5) = slot(kPartial) = nil();   // 4.
}

Exp* Machine::do_arithmetic(Opcode op, Exp* x, Exp* y) {
  if (!isnumber(x) || !isnumber(y)) {
    switch (op) {
      case Opcode::ADD:
        fatal("[do_add] arg(s) not _number(s)!");
      case Opcode::SUB:
        fatal("[do_sub] arg(s) not _number(s)!");
      case Opcode::MUL:
        fatal("[do_mul] arg(s) not _number(s)!");
      default:
        fatal("[do_div] arg(s) not _number(s)!");
    }
  }
  // Unsigned arithmetic wraps modulo 2^32 without undefined behaviour.
  const auto a = static_cast<std::uint32_t>(value(x));
  const auto b = static_cast<std::uint32_t>(value(y));
  std::uint32_t v = 0;
  switch (op) {
    case Opcode::ADD:
      v = a + b;
      break;
    case Opcode::SUB:
      v = a - b;
      break;
    case Opcode::MUL:
      v = a * b;
      break;
    default: {
      const std::int32_t dividend = value(x);
      const std::int32_t divisor = value(y);
      if (divisor == 0) fatal("[do_div] ZERO DIVIDE ATTEMPT!");
      // The one quotient that does not fit wraps to itself.
      if (dividend == std::numeric_limits<std::int32_t>::min() &&
          divisor == -1) {
        v = a;
      } else {
        v = static_cast<std::uint32_t>(dividend / divisor);
      }
    }
  }
  return consnumber(static_cast<std::int32_t>(v));
}

// "$add", "$sub", "$mul", "$div": S = (a b . s) becomes (b op a . s).
void Machine::exec_arithmetic(Opcode op) {
  slot(2) = car(S);  // 1.
  slot(1) = car(cdr(S));
  slot(3) = do_arithmetic(op, slot(1), slot(2));  // 2.
  S = conspair(slot(3), cdr(cdr(S)));             // 3.
  slot(1) = slot(2) = slot(3) = nil();            // 4.
}

bool Machine::isequal(Exp* x, Exp* y) {
  // Each entry is an open level: a pair of pairs whose cars are being
  // compared, holding the cdrs still to compare. Tails continue at the same
  // level, so only nesting through cars deepens the walk.
  auto same_atom = [](const Exp* a, const Exp* b) {
    if (a->kind != b->kind) return false;
    switch (a->kind) {
      case ExpType::symbol:
        return index(a) == index(b);
      case ExpType::number:
        return value(a) == value(b);
      case ExpType::sign:
        return key(a) == key(b);
      case ExpType::pair:
        break;
    }
    return false;
  };
  compare_stack_.clear();
  for (;;) {
    if (ispair(x) && ispair(y)) {
      if (compare_stack_.size() == kMaxEqualDepth) {
        runtime_error(RuntimeError::stack_overflow);
      }
      compare_stack_.emplace_back(cdr(x), cdr(y));
      x = car(x);
      y = car(y);
      continue;
    }
    if (!same_atom(x, y)) return false;
    for (;;) {
      if (compare_stack_.empty()) return true;
      auto [a, b] = compare_stack_.back();
      compare_stack_.pop_back();
      if (ispair(a) && ispair(b)) {
        compare_stack_.emplace_back(cdr(a), cdr(b));
        x = car(a);
        y = car(b);
        break;
      }
      if (!same_atom(a, b)) return false;
    }
  }
}

bool Machine::isless(const Exp* x, const Exp* y) const {
  if (isnumber(x) && issymbol(y)) return true;
  if (isnumber(x) && isnumber(y)) return value(x) < value(y);
  if (issymbol(x) && issymbol(y)) {
    const std::string& a = names_.name(index(x));
    const std::string& b = names_.name(index(y));
    // std::string compares chars as unsigned via char_traits<char>::lt.
    return a.compare(b) < 0;
  }
  return false;
}

// "$eq" and "$lt": S = (a b . s) becomes (t . s) for the test on (b, a).
void Machine::exec_compare(Opcode op) {
  slot(2) = car(S);  // 1.
  slot(1) = car(cdr(S));
  const bool holds = op == Opcode::EQ ? isequal(slot(1), slot(2))  // 2.
                                      : isless(slot(1), slot(2));
  S = conspair(truth(holds), cdr(cdr(S)));  // 3.
  slot(1) = slot(2) = nil();                // 4.
}

// "$atom" to "$symbol": S = (a . s) becomes (t . s).
void Machine::exec_typetest(Opcode op) {
  const Exp* a = car(S);
  bool holds = false;
  switch (op) {
    case Opcode::ATOM:
      holds = !ispair(a);
      break;
    case Opcode::NADA:
      holds = isnada(a);
      break;
    case Opcode::NUMBER:
      holds = isnumber(a);
      break;
    case Opcode::PAIR:
      holds = ispair(a);
      break;
    case Opcode::SIGN:
      holds = issign(a);
      break;
    default:
      holds = issymbol(a);
  }
  S = conspair(truth(holds), cdr(S));
}

}  // namespace secdr
