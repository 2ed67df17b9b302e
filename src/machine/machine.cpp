// The Machine's own members off the cycle: loading the registers, the start
// of a run, the roots it hands the collector, the two ends of a run other
// than "$stop", structural equality and the order of names, and the cycle's
// two slow paths, a collection when the free chain is empty and the failure
// of a fetch. The slow paths live
// apart from the cycle so that the compiler neither copies them into it nor
// changes what their calls pass: the fetch tests the kind of the cell in
// memory because its failure takes the cell.
#include "machine/machine.h"

#include <string>

#include "cells/name_table.h"
#include "platform/halt.h"
#include "platform/streams.h"

namespace secdr {

void MachineState::visit_roots(RootVisitor& visitor) const {
  for (Exp* root : {omega, nonnil, S, E, C, D, R}) visitor.visit(root);
  for (int k = 1; k <= kSlots; ++k) visitor.visit(slot(k));
}

void Machine::load(Exp* code, Exp* arglist) {
  C = code;
  S = store_.newpair();
  S->car = arglist;
  S->cdr = store_.nil;
  E = D = R = store_.nil;
}

void Machine::start() {
  omega = makesymbol(store_, names_, "_omega");
  nonnil = makesymbol(store_, names_, "_non_nil");
  for (int k = 1; k <= kSlots; ++k) slot(k) = store_.nil;
}

Exp* Machine::refill(const char* out_of_memory) {
  refill_collected_ = !store_.link_more();
  if (!refill_collected_) return store_.freeptr;
  store_.collectgarbage(*this);
  if (!store_.has_free_cell()) fatal_out_of_memory(out_of_memory);
  return store_.freeptr;
}

Exp* Machine::refill_freeing(const char* out_of_memory) {
  refill_collected_ = !store_.link_more();
  if (!refill_collected_) return store_.freeptr;
  store_.collect_unreachable(*this);
  if (!store_.has_free_cell()) fatal_out_of_memory(out_of_memory);
  return store_.freeptr;
}

void Machine::terminal_non() {
  streams().console().write("[eval] terminal _NON implies _STOP.\n");
  stopped_ = Stop::no_choice;
}

void Machine::breakpoint() {
  Console& console = streams().console();  // 1.
  console.write(kBreakpointLine);
  console.write('\n');
  slot(4) = car(S);  // 2.
  slot(5) = car(cdr(S));
  stopped_ = Stop::breakpoint;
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

void Machine::fail_fetch(const Exp* nextexp) {
  fatal("[eval] ord(exptype(nextexp)) = " +
        std::to_string(static_cast<int>(exptype(nextexp))) + " <> ord(_sign)!");
}

}  // namespace secdr
