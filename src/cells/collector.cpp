// The two collectors. The exact one: marking from the roots and the
// remembered pairs with an explicit work stack, and sweeping the cell chain
// into a new free chain; a cell that one collection retains stays retained
// for good. The roomy one: marking every reachable cell in a bitmap, then a
// lazy sweep by the allocations, and a pool that grows.
//
// The cell chain is doubly linked and taking a cell changes no link, so at a
// collection every cell on it is still linked to its neighbours. Relinking
// the unmarked cells in one walk of the chain therefore gives the same chains
// as taking each newly marked cell off them: that is how marking does it, so
// a collection costs the cells it marks, not the length of the chain.
#include <algorithm>
#include <bit>
#include <cstdint>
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

void CellStore::sweep_part() {
  // Word by word of the marks, from the top of the unswept cells down: the
  // cells whose bit is clear are linked, each above the next lower one, so
  // they are handed out from the top down as a sweep of the whole pool
  // would hand them out. A word of 64 marked cells costs one test, one of
  // 64 free cells a store each.
  const std::uint64_t* const bits = reachable_.data();
  // The links start below the chain's lowest cell, or, when the chain is
  // empty, at `anchor`, whose downlink becomes the chain's top.
  Exp anchor;
  anchor.downlink = nullptr;
  Exp* tail = sweep_tail_ != nullptr ? sweep_tail_ : &anchor;
  int linked = 0;
  int k = unswept_;
  while (k > 0 && linked < kSweepPart) {
    const int word = k / 64;
    std::uint64_t free = ~bits[word];
    if (k % 64 != 63) free &= (std::uint64_t{2} << (k % 64)) - 1;
    if (word == 0) free &= ~std::uint64_t{1};  // basecell
    Exp* const base = cells_.at(word * 64);
    if (free == ~std::uint64_t{0}) {
      for (int bit = 63; bit >= 0; --bit) {
        tail->downlink = base + bit;
        tail = base + bit;
      }
      linked += 64;
    } else {
      linked += std::popcount(free);
      while (free != 0) {
        const int bit = 63 - std::countl_zero(free);
        free &= ~(std::uint64_t{1} << bit);
        tail->downlink = base + bit;
        tail = base + bit;
      }
    }
    k = word * 64 - 1;
  }
  unswept_ = std::max(k, 0);
  if (tail == &anchor) {
    sweep_tail_ = nullptr;
    return;
  }
  if (sweep_tail_ == nullptr) freeptr = anchor.downlink;
  // The lowest linked cell stands for basecell until the sweep is done.
  tail->downlink = unswept_ > 0 ? nullptr : basecell;
  sweep_tail_ = tail;
}

void CellStore::grow() {
  // Doubling keeps the marking's cost per cell handed out below one: a
  // collection that marks L cells of a pool of P frees P - 1 - L, and the
  // pool grows until L is at most half of it.
  last_growth_ = 0;
  const std::int64_t kept = marked_;
  std::int64_t size = pool_size_;
  while (size < bound_ && 2 * (size - 1 - kept) < size)
    size = std::min<std::int64_t>(bound_, 2 * size);
  if (size == pool_size_) return;
  const int grown = static_cast<int>(size) - pool_size_;
  // The new cells are all free and are the first handed out: their pages
  // are taken in one request.
  cells_.clear(pool_size_, grown);
  cells_.populate(pool_size_, grown);
  last_growth_ = grown;
  pool_size_ = static_cast<int>(size);
  reachable_.resize((static_cast<std::size_t>(pool_size_) + 63) / 64, 0);
}

bool CellStore::grow_full() {
  if (pool_size_ >= bound_ || basecell == nullptr) return false;
  // The cell chain of the exact collector has no place for cells above its
  // top that are free while those below them are taken: the pool becomes
  // the roomy one's, which keeps only its free chain.
  if (!freeing_) leave_exact_chains();
  const int old = pool_size_;
  const int size = static_cast<int>(
      std::min<std::int64_t>(bound_, std::int64_t{2} * pool_size_));
  cells_.clear(old, size - old);
  cells_.populate(old, size - old);
  // The free chain is empty (its top is basecell): the new cells become
  // it, handed out from the top down.
  Exp* below = basecell;
  for (int k = old; k < size; ++k) {
    Exp* const c = cells_.at(k);
    c->downlink = below;
    below = c;
  }
  freeptr = below;
  pool_size_ = size;
  reachable_.resize((static_cast<std::size_t>(pool_size_) + 63) / 64, 0);
  return true;
}

void CellStore::leave_exact_chains() {
  freeing_ = true;
  // Only an exact collection leaves flags: a pool that has had none holds
  // none.
  if (totals_.collections == 0) return;
  for (int k = unlinked_ + 1; k < pool_size_; ++k)
    cells_.at(k)->uplink = nullptr;
}

void CellStore::enter_exact_chains() {
  Exp* prev = basecell;
  for (int k = 1; k < pool_size_; ++k) {
    Exp* const p = cells_.at(k);
    prev->uplink = p;
    p->downlink = prev;
    prev = p;
  }
  prev->uplink = nullptr;
  chain_top_ = prev;
  on_chain_ = pool_size_ - 1;
  unswept_ = 0;
  sweep_tail_ = nullptr;
  freeing_ = false;
}

bool CellStore::kept(const Exp* x) const {
  if (!freeing_) return ismarked(x);
  const auto k = static_cast<std::size_t>(x - basecell);
  if (x < basecell || k >= reachable_.size() * 64) return false;
  return (reachable_[k / 64] & (std::uint64_t{1} << (k % 64))) != 0;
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
  if (freeing_) [[unlikely]]
    enter_exact_chains();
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
  if (!freeing_) leave_exact_chains();
  marked_ = 0;
  // The marks of the last collection go at once: one bit a cell.
  reachable_.assign((static_cast<std::size_t>(pool_size_) + 63) / 64, 0);
  Marker<true> marker(*this);
  marker.visit(nil);
  roots.visit_roots(marker);
  for (const RootHolder* holder : holders_) holder->visit_roots(marker);
  // Every reachable cell is marked from the roots, so the remembered pairs
  // add nothing.
  remembered_.clear();
  if (reporting_)
    console.write("marked    = " + std::to_string(marked_) + "\n");
  if (basecell == nullptr) fail(Failure::memory_corrupted);
  grow();
  // Every cell that is not marked is free, the cells not linked yet
  // included: the sweep from the top links them as they are needed.
  unlinked_ = 0;
  unswept_ = pool_size_ - 1;
  sweep_tail_ = nullptr;
  freeptr = basecell;
  collected_ = pool_size_ - 1 - marked_;
  if ((reachable_[0] & 1) != 0) ++collected_;  // basecell is never free
  sweep_part();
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
