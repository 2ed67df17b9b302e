// The mark-and-sweep collector: marking from the roots and the remembered
// pairs with an explicit work stack, and sweeping the cell chain into a new
// free chain. A cell that one collection retains stays retained for good.
//
// The cell chain is doubly linked and taking a cell changes no link, so at a
// collection every cell on it is still linked to its neighbours. Relinking
// the unmarked cells in one walk of the chain therefore gives the same chains
// as taking each newly marked cell off them: that is how marking does it, so
// a collection costs the cells it marks, not the length of the chain.
#include <algorithm>
#include <string>
#include <vector>

#include "cells/cell_store.h"
#include "cells/failure.h"
#include "platform/console_routines.h"
#include "platform/halt.h"
#include "platform/streams.h"

namespace secdr {

namespace {

// Marking reads cells scattered over the pool, each a cache miss once the
// pool is larger than the host's caches. So in such a pool a cell
// taken from the work stack is not looked at at once: it is prefetched and
// waits in a ring of kAhead cells while those taken before it are looked
// at, and its memory arrives meanwhile. The exact collector's marking of a
// cell also unlinks it from both chains, which writes its two neighbours:
// a cell found unmarked waits in a second ring with its neighbours
// prefetched. The rings change only the order in which cells are visited;
// each cell is still marked and counted once.
constexpr unsigned kAhead = 8;

class Ring {
 public:
  bool full() const { return count_ == kAhead; }
  bool empty() const { return count_ == 0; }
  void push(Exp* x) {
    cells_[(head_ + count_) % kAhead] = x;
    ++count_;
  }
  Exp* pop() {
    Exp* const x = cells_[head_];
    head_ = (head_ + 1) % kAhead;
    --count_;
    return x;
  }

 private:
  Exp* cells_[kAhead];
  unsigned head_ = 0;
  unsigned count_ = 0;
};

}  // namespace

void CellStore::markexp(Exp* x) {
  if (prefetching_) return markexp_prefetching(x);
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

void CellStore::markexp_prefetching(Exp* x) {
  // A cell is marked when it leaves the second ring, if no earlier path has
  // marked it meanwhile; the children of a pair are pushed, car on top, so
  // the walk is depth first, car before cdr, up to the rings' reordering.
  Ring waiting;  // prefetched, not yet looked at
  Ring chained;  // found unmarked; their chain neighbours prefetched
  mark_stack_.push_back(x);
  for (;;) {
    if (!mark_stack_.empty() && !waiting.full()) {
      Exp* const p = mark_stack_.back();
      mark_stack_.pop_back();
      __builtin_prefetch(p, 1);
      waiting.push(p);
      continue;
    }
    if (!waiting.empty() && !chained.full()) {
      Exp* const p = waiting.pop();
      if (ismarked(p)) continue;
      __builtin_prefetch(p->downlink, 1);
      Exp* const up = p->uplink;
      if (up != nullptr) __builtin_prefetch(up, 1);
      chained.push(p);
      continue;
    }
    if (chained.empty()) break;
    Exp* const p = chained.pop();
    if (ismarked(p)) continue;  // it waited twice
    ++marked_;
    leave_chains(p);
    // Off the chains for good, the cell's uplink holds its mark.
    p->uplink = Ref::of_bits(Exp::kMarked);
    if (ispair(p)) {
      mark_stack_.push_back(p->cdr);
      mark_stack_.push_back(p->car);
    }
  }
}

void CellStore::mark_reachable(Exp* x) {
  // A cell's bit is set when it is taken from the work stack, so it is
  // prefetched and waits in the ring once; children whose bit is set are
  // not pushed. Cells outside the pool (none are reachable from the
  // machine) are not followed.
  const Exp* const base = basecell;
  const auto pool = static_cast<std::size_t>(pool_size_);
  std::uint64_t* const bits = reachable_.data();
  auto claim = [&](Exp* p) {
    const auto k = static_cast<std::size_t>(p - base);
    if (p < base || k >= pool) return false;
    const std::uint64_t bit = std::uint64_t{1} << (k % 64);
    if ((bits[k / 64] & bit) != 0) return false;
    bits[k / 64] |= bit;
    return true;
  };
  auto marked = [&](const Exp* p) {
    const auto k = static_cast<std::size_t>(p - base);
    return p >= base && k < pool &&
           (bits[k / 64] & (std::uint64_t{1} << (k % 64))) != 0;
  };
  Ring waiting;
  mark_stack_.push_back(x);
  for (;;) {
    if (!mark_stack_.empty() && !waiting.full()) {
      Exp* const p = mark_stack_.back();
      mark_stack_.pop_back();
      if (!claim(p)) continue;
      ++marked_;
      __builtin_prefetch(p, 0);
      waiting.push(p);
      continue;
    }
    if (waiting.empty()) break;
    Exp* const p = waiting.pop();
    if (ispair(p)) {
      Exp* const a = p->car;
      Exp* const d = p->cdr;
      if (!marked(d)) mark_stack_.push_back(d);
      if (!marked(a)) mark_stack_.push_back(a);
    }
  }
}

void CellStore::sweep_all() {
  // Every cell is looked at once, in the order of the array, which is the
  // order of the cell chain: the cells that stay allocated are retained, as
  // the exact collector leaves reachable cells, and the others form both
  // chains again, so either collector can run next.
  std::uint64_t* const bits = reachable_.data();
  Exp* prev = basecell;
  int free = 0;
  for (int k = 1; k < pool_size_; ++k) {
    Exp* const p = cells_.at(k);
    const auto word = static_cast<std::size_t>(k) / 64;
    const std::uint64_t bit = std::uint64_t{1} << (k % 64);
    if ((bits[word] & bit) != 0) {
      p->uplink = Ref::of_bits(Exp::kMarked);
    } else {
      prev->uplink = p;
      p->downlink = prev;
      prev = p;
      ++free;
    }
  }
  std::fill(reachable_.begin(), reachable_.end(), 0);
  prev->uplink = nullptr;
  chain_top_ = prev;
  on_chain_ = free;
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
  if (basecell == nullptr) fail(Failure::memory_corrupted);
  // The marked cells have left the chains, so what is left on the cell
  // chain is the new free chain, from its top down to basecell.
  collected_ = on_chain_;
  freeptr = chain_top_;
}

// Marks each root it is given.
template <bool kFreeing>
class CellStore::Marker final : public RootVisitor {
 public:
  explicit Marker(CellStore& store) : store_(store) {}
  void visit(Exp* root) override {
    if (root == nullptr) return;
    if constexpr (kFreeing) {
      store_.mark_reachable(root);
    } else {
      store_.markexp(root);
    }
  }

 private:
  CellStore& store_;
};

void CellStore::collectgarbage(const RootHolder& roots) {
  Console& console = streams().console();
  link_all();
  marked_ = 0;
  Marker<false> marker(*this);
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

void CellStore::collect_unreachable(const RootHolder& roots) {
  Console& console = streams().console();
  link_all();
  marked_ = 0;
  reachable_.resize((static_cast<std::size_t>(pool_size_) + 63) / 64);
  Marker<true> marker(*this);
  marker.visit(nil);
  roots.visit_roots(marker);
  for (const RootHolder* holder : holders_) holder->visit_roots(marker);
  // Every reachable cell is marked from the roots, so the remembered pairs
  // add nothing; the sweep takes their flags away.
  remembered_.clear();
  if (reporting_)
    console.write("marked    = " + std::to_string(marked_) + "\n");
  if (basecell == nullptr) fail(Failure::memory_corrupted);
  sweep_all();
  rebuild_free_chain();
  ++totals_.collections;
  totals_.marked += static_cast<std::uint64_t>(marked_);
  if (marked_ > totals_.largest_marked) totals_.largest_marked = marked_;
  if (!reporting_) return;
  console.write("collected = " + std::to_string(collected_) + "\n");
  console.write("total     = " + std::to_string(marked_ + collected_) + "\n");
  writecentered("");
  console.flush();
}

void CellStore::add_roots(const RootHolder& holder) {
  holders_.push_back(&holder);
}

void CellStore::remove_roots(const RootHolder& holder) {
  std::erase(holders_, &holder);
}

void CellStore::setcar(Exp* target, Exp* value) {
  if (!ispair(target)) fail(Failure::setcar_of_atom);
  target->car = value;
  if (ismarked(target) && (target->uplink.bits() & Exp::kRemembered) == 0) {
    target->uplink = Ref::of_bits(Exp::kMarked | Exp::kRemembered);
    remembered_.push_back(target);
  }
}

}  // namespace secdr
