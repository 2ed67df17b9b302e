// The 25 instructions that compute on the stack alone: the car and cdr
// compositions, "$cons", arithmetic, the two comparisons and the type tests.
// Included by the cycle only, which inlines them into its dispatch.
#pragma once

#include <limits>
#include <string_view>

#include "machine/evaluator.h"
#include "platform/halt.h"

namespace secdr {

[[noreturn]] void fail_arithmetic(Opcode op);

// "$car": S = (a . s) becomes (car a . s).
template <class Policy>
inline void Evaluator<Policy>::exec_car() {
  Exp* const a = car(S);
  Exp* const s = cdr(S);
  slot(6) = a;            // 1.
  Exp* const v = car(a);  // 2.
  S = conspair(v, s);     // 3.
  slot(6) = nil();        // 4.
}

// "$cdr": S = (a . s) becomes (cdr a . s).
template <class Policy>
inline void Evaluator<Policy>::exec_cdr() {
  Exp* const a = car(S);
  Exp* const s = cdr(S);
  slot(6) = a;
  Exp* const v = cdr(a);
  S = conspair(v, s);
  slot(6) = nil();
}

// "$caar" to "$cddddr": the letters between "c" and "r" of the sign name the
// accessors, applied from right to left. The result and cdr(S) stay
// reachable from S while the pair is made, so no slot is needed.
template <class Policy>
inline void Evaluator<Policy>::exec_cxr(Opcode op) {
  const std::string_view sign = signname(static_cast<std::uint8_t>(op));
  const std::string_view letters = sign.substr(2, sign.size() - 3);
  Exp* v = car(S);
  for (auto letter = letters.rbegin(); letter != letters.rend(); ++letter) {
    v = *letter == 'a' ? car(v) : cdr(v);
  }
  S = conspair(v, cdr(S));
}

// "$cons": S = (a b . s) becomes ((a . b) . s).
template <class Policy>
inline void Evaluator<Policy>::exec_cons() {
  Exp* const a = car(S);
  Exp* const b = car(cdr(S));
  Exp* const s = cdr(cdr(S));
  slot(4) = a;  // 1.
  slot(5) = b;
  Exp* const pair = conspair(a, b);  // 2.
  slot(Machine::kPartial) = pair;
  S = conspair(pair, s);                                // 3.
  slot(4) = slot(5) = slot(Machine::kPartial) = nil();  // 4.
}

template <class Policy>
inline Exp* Evaluator<Policy>::do_arithmetic(Opcode op, Exp* x, Exp* y) {
  if (!isnumber(x) || !isnumber(y)) [[unlikely]]
    fail_arithmetic(op);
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
template <class Policy>
inline void Evaluator<Policy>::exec_arithmetic(Opcode op) {
  Exp* const a = car(S);
  Exp* const b = car(cdr(S));
  Exp* const s = cdr(cdr(S));
  slot(2) = a;  // 1.
  slot(1) = b;
  Exp* const n = do_arithmetic(op, b, a);  // 2.
  slot(3) = n;
  S = conspair(n, s);                   // 3.
  slot(1) = slot(2) = slot(3) = nil();  // 4.
}

// "$eq" and "$lt": S = (a b . s) becomes (t . s) for the test on (b, a).
template <class Policy>
inline void Evaluator<Policy>::exec_compare(Opcode op) {
  Exp* const a = car(S);
  Exp* const b = car(cdr(S));
  Exp* const s = cdr(cdr(S));
  slot(2) = a;  // 1.
  slot(1) = b;
  const bool holds = op == Opcode::EQ ? machine_.isequal(b, a)  // 2.
                                      : machine_.isless(b, a);
  S = conspair(truth(holds), s);  // 3.
  slot(1) = slot(2) = nil();      // 4.
}

// "$atom" to "$symbol": S = (a . s) becomes (t . s).
template <class Policy>
inline void Evaluator<Policy>::exec_typetest(Opcode op) {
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
