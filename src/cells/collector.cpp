// The mark-and-sweep collector: marking from the roots and the remembered
// pairs with an explicit work stack, and sweeping the cell chain into a new
// free chain. A cell that one collection retains stays retained for good.
//
// The cell chain is doubly linked and taking a cell changes no link, so at a
// collection every cell on it is still linked to its neighbours. Relinking
// the unmarked cells in one walk of the chain therefore gives the same chains
// as taking each newly marked cell off them: that is how marking does it, so
// a collection costs the cells it marks, not the length of the chain.
#include <string>
#include <vector>

#include "cells/cell_store.h"
#include "platform/console_routines.h"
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
    if (ismarked(p)) continue;
    ++marked_;
    leave_chains(p);
    // Off the chains for good, the cell's uplink holds its mark.
    p->uplink = Ref::of_bits(Exp::kMarked);
    if (ispair(p)) {
      if (!ismarked(p->cdr)) mark_stack_.push_back(p->cdr);
      if (!ismarked(p->car)) mark_stack_.push_back(p->car);
    }
  }
}

void CellStore::leave_chains(Exp* p) {
  p->downlink->uplink = p->uplink;
  if (p->uplink != nullptr) {
    p->uplink->downlink = p->downlink;
  } else {
    chain_top_ = p->downlink;
  }
  --on_chain_;
}

void CellStore::rebuild_free_chain() {
  if (basecell == nullptr) fatal("MEMORY CORRUPTED!");
  // The marked cells have left the chains, so what is left on the cell
  // chain is the new free chain, from its top down to basecell.
  collected_ = on_chain_;
  freeptr = chain_top_;
}

// Marks each root it is given.
class CellStore::Marker final : public RootVisitor {
 public:
  explicit Marker(CellStore& store) : store_(store) {}
  void visit(Exp* root) override {
    if (root != nullptr) store_.markexp(root);
  }

 private:
  CellStore& store_;
};

void CellStore::collectgarbage(const RootHolder& roots) {
  Console& console = streams().console();
  marked_ = 0;
  Marker marker(*this);
  marker.visit(nil);
  roots.visit_roots(marker);
  for (const RootHolder* holder : holders_) holder->visit_roots(marker);
  for (Exp* pair : remembered_) {
    pair->uplink = Ref::of_bits(Exp::kMarked);
    markexp(pair->car);
  }
  remembered_.clear();
  if (reporting_)
    console.write("marked    = " + std::to_string(marked_) + "\n");

  rebuild_free_chain();
  ++totals_.collections;
  totals_.marked += static_cast<std::uint64_t>(marked_);
  if (marked_ > totals_.largest_marked) totals_.largest_marked = marked_;
  if (!reporting_) return;
  console.write("collected = " + std::to_string(collected_) + "\n");
  console.write("total     = " + std::to_string(marked_ + collected_) + "\n");
  writecentered("");
  console.flush();  // the report is seen while the machine runs on
}

void CellStore::add_roots(const RootHolder& holder) {
  holders_.push_back(&holder);
}

void CellStore::remove_roots(const RootHolder& holder) {
  std::erase(holders_, &holder);
}

void CellStore::setcar(Exp* target, Exp* value) {
  if (!ispair(target)) fatal("[setcar] target not _pair!");
  target->car = value;
  if (ismarked(target) && (target->uplink.bits() & Exp::kRemembered) == 0) {
    target->uplink = Ref::of_bits(Exp::kMarked | Exp::kRemembered);
    remembered_.push_back(target);
  }
}

}  // namespace secdr
