// The 25 instructions that compute on the stack alone: the car and cdr
// compositions, "$cons", arithmetic, the two comparisons and the type tests.
// Included by the cycle only, which inlines them into its dispatch.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>

#include "instructions/opcode.h"
#include "machine/evaluator.h"
#include "platform/halt.h"

namespace secdr {

// "$car": S = (a . s) becomes (car a . s).
template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::exec_car() {
  Exp* const a = car(S);
  Exp* const s = cdr(S);
  // 1. slot 6 := a
  Exp* const v = car(a);             // 2.
  S = conspair(v, s, Parked{6, a});  // 3.
  // 4. slot 6 := nil (settle_left_slots)
}

// "$cdr": S = (a . s) becomes (cdr a . s).
template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::exec_cdr() {
  Exp* const a = car(S);
  Exp* const s = cdr(S);
  // 1. slot 6 := a
  Exp* const v = cdr(a);             // 2.
  S = conspair(v, s, Parked{6, a});  // 3.
  // 4. slot 6 := nil (settle_left_slots)
}

// "$caar" to "$cddddr": the letters between "c" and "r" of the sign name the
// accessors, applied from right to left. The result and cdr(S) stay
// reachable from S while the pair is made, so no slot is needed.
template <class Policy, MachineKind kKind>
template <Opcode op>
inline void Evaluator<Policy, kKind>::exec_cxr() {
  constexpr std::string_view sign = kSignTexts[static_cast<std::size_t>(op)];
  static_assert(sign.size() >= 5 && sign.substr(0, 2) == "$c" &&
                sign.back() == 'r' &&
                sign.find_first_not_of("ad", 2) == sign.size() - 1);
  constexpr std::string_view letters = sign.substr(2, sign.size() - 3);
  Exp* v = car(S);
  for (auto letter = letters.rbegin(); letter != letters.rend(); ++letter) {
    v = *letter == 'a' ? car(v) : cdr(v);
  }
  S = conspair(v, cdr(S));
}

// "$cons": S = (a b . s) becomes ((a . b) . s).
template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::exec_cons() {
  Exp* const a = car(S);
  Exp* const b = car(cdr(S));
  Exp* const s = cdr(cdr(S));
  // 1. slot 4 := a, slot 5 := b
  Exp* const pair = conspair(a, b, Parked{4, a}, Parked{5, b});  // 2.
  S = conspair(pair, s, Parked{4, a}, Parked{5, b},              // 3.
               Parked{Machine::kPartial, pair});
  // 4. slots 4, 5 and the partial slot := nil
}

// The failure of an arithmetic instruction whose operands are not two
// numbers.
template <Opcode op>
constexpr Failure arithmetic_failure() {
  if constexpr (op == Opcode::ADD) {
    return Failure::add_of_non_numbers;
  } else if constexpr (op == Opcode::SUB) {
    return Failure::sub_of_non_numbers;
  } else if constexpr (op == Opcode::MUL) {
    return Failure::mul_of_non_numbers;
  } else {
    static_assert(op == Opcode::DIV);
    return Failure::div_of_non_numbers;
  }
}

// x and y are the second element and the top of S, which the instruction
// holds in slots 1 and 2 while the number is made.
template <class Policy, MachineKind kKind>
template <Opcode op>
inline Exp* Evaluator<Policy, kKind>::do_arithmetic(Exp* x, Exp* y) {
  if (!isnumber(x) || !isnumber(y)) [[unlikely]]
    failed(arithmetic_failure<op>());
  // Unsigned arithmetic wraps modulo 2^32 without undefined behaviour.
  const auto a = static_cast<std::uint32_t>(value(x));
  const auto b = static_cast<std::uint32_t>(value(y));
  std::uint32_t v = 0;
  if constexpr (op == Opcode::ADD) {
    v = a + b;
  } else if constexpr (op == Opcode::SUB) {
    v = a - b;
  } else if constexpr (op == Opcode::MUL) {
    v = a * b;
  } else {
    static_assert(op == Opcode::DIV);
    const std::int32_t dividend = value(x);
    const std::int32_t divisor = value(y);
    if (divisor == 0) failed(Failure::zero_divide);
    // The one quotient that does not fit wraps to itself.
    if (dividend == std::numeric_limits<std::int32_t>::min() && divisor == -1) {
      v = a;
    } else {
      v = static_cast<std::uint32_t>(dividend / divisor);
    }
  }
  return consnumber(static_cast<std::int32_t>(v), Parked{1, x}, Parked{2, y});
}

// "$add", "$sub", "$mul", "$div": S = (a b . s) becomes (b op a . s).
template <class Policy, MachineKind kKind>
template <Opcode op>
inline void Evaluator<Policy, kKind>::exec_arithmetic() {
  Exp* const a = car(S);
  Exp* const b = car(cdr(S));
  Exp* const s = cdr(cdr(S));
  // 1. slot 2 := a, slot 1 := b
  Exp* const n = do_arithmetic<op>(b, a);  // 2. slot 3 := n
  S = conspair(n, s, Parked{1, b}, Parked{2, a}, Parked{3, n});  // 3.
  // 4. slots 1, 2 and 3 := nil (slot 1 as settle_left_slots says)
}

// "$eq" and "$lt": S = (a b . s) becomes (t . s) for the test on (b, a).
template <class Policy, MachineKind kKind>
template <Opcode op>
inline void Evaluator<Policy, kKind>::exec_compare() {
  Exp* const a = car(S);
  Exp* const b = car(cdr(S));
  Exp* const s = cdr(cdr(S));
  // 1. slot 2 := a, slot 1 := b
  bool holds = false;  // 2.
  if constexpr (op == Opcode::EQ) {
    // The walk of two pairs may fail: the cycle is kept first.
    if (ispair(b) && ispair(a)) {
      keep_cycle();
      holds = machine_.isequal_pairs(b, a, cmd_);
    } else {
      holds = same_atom(b, a);
    }
  } else {
    static_assert(op == Opcode::LT);
    holds = machine_.isless(b, a);
  }
  S = conspair(truth(holds), s, Parked{1, b}, Parked{2, a});  // 3.
  // 4. slots 1 and 2 := nil (slot 1 as settle_left_slots says)
}

// "$atom" to "$symbol": S = (a . s) becomes (t . s).
template <class Policy, MachineKind kKind>
template <Opcode op>
inline void Evaluator<Policy, kKind>::exec_typetest() {
  const Exp* const a = car(S);
  Exp* const s = cdr(S);
  bool holds = false;
  if constexpr (op == Opcode::ATOM) {
    holds = !ispair(a);
  } else if constexpr (op == Opcode::NADA) {
    holds = isnada(a);
  } else if constexpr (op == Opcode::NUMBER) {
    holds = isnumber(a);
  } else if constexpr (op == Opcode::PAIR) {
    holds = ispair(a);
  } else if constexpr (op == Opcode::SIGN) {
    holds = issign(a);
  } else {
    static_assert(op == Opcode::SYMBOL);
    holds = issymbol(a);
  }
  S = conspair(truth(holds), s);
}

}  // namespace secdr
