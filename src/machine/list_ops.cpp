// The cold parts of the list, arithmetic and test instructions: the
// arithmetic failures, the walk of structural equality, the order of names.
#include "machine/list_ops.h"

#include <string>

#include "platform/halt.h"

namespace secdr {

void fail_arithmetic(Opcode op) {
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

bool Machine::isequal_pairs(Exp* x, Exp* y) {
  // Each entry is an open level: a pair of pairs whose cars are being
  // compared, holding the cdrs still to compare. Tails continue at the same
  // level, so only nesting through cars deepens the walk.
  compare_stack_.clear();
  std::uint64_t work = 0;
  for (;;) {
    if (ispair(x) && ispair(y)) {
      if (++work > equal_work_limit_) return false;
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
        if (++work > equal_work_limit_) return false;
        compare_stack_.emplace_back(cdr(a), cdr(b));
        x = car(a);
        y = car(b);
        break;
      }
      if (!same_atom(a, b)) return false;
    }
  }
}

bool Machine::isless_names(const Exp* x, const Exp* y) const {
  const std::string& a = names_.name(index(x));
  const std::string& b = names_.name(index(y));
  // std::string compares chars as unsigned via char_traits<char>::lt.
  return a.compare(b) < 0;
}

}  // namespace secdr
