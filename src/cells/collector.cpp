// The mark-and-sweep collector: marking from the roots and the remembered
// pairs with an explicit work stack, and sweeping the cell chain into a new
// free chain. A cell that one collection retains stays retained for good.
#include <string>

#include "cells/cell_store.h"
#include "driver/console_routines.h"
#include "platform/halt.h"
#include "platform/streams.h"

namespace secdr {

void CellStore::markexp(Exp* x) {
  // Cells are visited in the order of the recursive definition: a pair,
  // then everything under its car, then everything under its cdr. The cdr
  // is pushed below the car for that.
  mark_stack_.push_back(x);
  while (!mark_stack_.empty()) {
    Exp* p = mark_stack_.back();
    mark_stack_.pop_back();
    if (p->mark != 0) continue;
    p->mark = 1;
    ++marked_;
    if (ispair(p)) {
      if (p->cdr->mark == 0) mark_stack_.push_back(p->cdr);
      if (p->car->mark == 0) mark_stack_.push_back(p->car);
    }
  }
}

void CellStore::sweep() {
  if (basecell == nullptr) fatal("MEMORY CORRUPTED!");
  Exp* prev = basecell;
  for (Exp* p = basecell->uplink; p != nullptr; p = p->uplink) {
    if (p->mark == 0) {
      prev->uplink = p;
      p->downlink = prev;
      prev = p;
      ++collected_;
    }
  }
  prev->uplink = nullptr;
  freeptr = prev;
}

void CellStore::collectgarbage(const MachineState& state) {
  Console& console = streams().console();
  marked_ = 0;
  for (Exp* root : {nil, state.omega, state.nonnil, state.S, state.E, state.C,
                    state.D, state.R}) {
    if (root != nullptr) markexp(root);
  }
  for (int k = 1; k <= MachineState::kSlots; ++k) {
    if (state.slot(k) != nullptr) markexp(state.slot(k));
  }
  for (Exp* pair : remembered_) {
    pair->remembered = false;
    markexp(pair->car);
  }
  remembered_.clear();
  console.write("marked    = " + std::to_string(marked_) + "\n");

  collected_ = 0;
  sweep();
  console.write("collected = " + std::to_string(collected_) + "\n");
  console.write("total     = " + std::to_string(marked_ + collected_) + "\n");
  writecentered("");
}

void CellStore::setcar(Exp* target, Exp* value) {
  if (!ispair(target)) fatal("[setcar] target not _pair!");
  target->car = value;
  if (target->mark != 0 && !target->remembered) {
    target->remembered = true;
    remembered_.push_back(target);
  }
}

}  // namespace secdr
