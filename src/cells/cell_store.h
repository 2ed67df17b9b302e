// The pool of cells: both chains and the sentinel, taking one cell, building
// and verifying the pool at start-up, and the collector that refills it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cells/exp.h"
#include "cells/pool_size.h"
#include "cells/roots.h"
#include "platform/heap.h"

namespace secdr {

// The size of the pool, given as the heap it is taken from.
struct HeapCapacity {
  std::int64_t bytes;
};

// Takes the top cell off a free chain whose top is `top`, which the caller
// has found above basecell: the one free-chain pop, used by makeexp on the
// store's freeptr and by the machine's allocation on its own copy of it.
[[gnu::always_inline]] inline Exp* pop_free(Exp*& top) {
  Exp* const x = top;
  top = x->downlink;
  return x;
}

// The memory of the pool: zeroed cells in one block from the system, where
// 32-bit references reach them. The pages of a small pool are taken at
// once; those of a large one as its cells are first linked.
class CellArray {
 public:
  explicit CellArray(std::size_t count);
  ~CellArray();
  CellArray(const CellArray&) = delete;
  CellArray& operator=(const CellArray&) = delete;

  // False when the system gave no such block.
  bool mapped() const { return cells_ != nullptr || bytes_ == 0; }
  Exp* at(int k) const { return cells_ + k; }
  // Takes the pages of cells first to first + count - 1 at once.
  void populate(int first, int count) const;

 private:
  Exp* cells_ = nullptr;
  std::size_t bytes_ = 0;
};

class CellStore {
 public:
  // Size of one cell request, and the block that the heap gives for it.
  static constexpr std::uint16_t kCellRequest = 18;
  static constexpr std::int64_t kCellBytes = Heap::rounded(kCellRequest);
  // The heap that gives a pool of `cells` cells, with the 16 bytes over that
  // the program's heap has too, so every pool's report reads alike.
  static constexpr std::int64_t heap_bytes(PoolSize::Count cells) {
    return std::int64_t{cells} * kCellBytes + 16;
  }

  // A pool of `cells` cells.
  explicit CellStore(PoolSize cells = PoolSize())
      : CellStore(HeapCapacity{heap_bytes(cells.cells())}) {}
  // A pool of as many cells as a heap of that many bytes gives.
  explicit CellStore(HeapCapacity capacity);
  CellStore(const CellStore&) = delete;
  CellStore& operator=(const CellStore&) = delete;

  // Builds the pool from the heap and verifies both chains, with the report.
  void initmem();
  // Writes the heap's free bytes and its largest free block.
  void memreport() const;
  // The heap's failure hook: the status block for a failed request.
  int HeapFunc(std::uint16_t size) const;
  Heap& heap() { return heap_; }

  // Takes the top cell of the free chain; never collects.
  Exp* makeexp() {
    if (freeptr->downlink == nullptr) [[unlikely]] {
      if (!link_more()) fail_makeexp();
    }
    return pop_free(freeptr);
  }
  Exp* newpair() {
    Exp* x = makeexp();
    x->cdr = nullptr;  // a pair, until its car and cdr are stored
    return x;
  }
  bool has_free_cell() const { return freeptr != basecell || unlinked_ > 0; }
  // The number of free cells: those on the free chain and those not yet
  // linked into it.
  std::int64_t free_cells() const;
  // The pool links its cells into the free chain a part at a time, as they
  // are needed, so that a pool's start costs the same whatever its size.
  // The lowest linked cell has a null downlink as long as cells below it
  // are not linked: to the cycle it looks like basecell. When the free
  // chain's top is that cell, this links the next part below it and returns
  // true; it returns false once every cell is linked.
  bool link_more() {
    if (unlinked_ == 0) return false;
    link_part();
    return true;
  }
  // The cells not yet linked into the free chain.
  int unlinked() const { return unlinked_; }

  // One collection, with its report: marks from nil, then from `roots`,
  // then from every holder added with add_roots, then from the remembered
  // pairs. What it finds reachable it retains for good.
  void collectgarbage(const RootHolder& roots);
  // One collection of the roomy machine, with the same report from the same
  // roots: every cell that is reachable stays, every other cell is freed,
  // those that earlier collections retained included. "marked" counts the
  // cells reachable now, "collected" the free cells after it.
  void collect_unreachable(const RootHolder& roots);
  // Holders of roots besides the one that starts a collection: a front end's
  // cells kept between runs. A holder stays added until it is removed.
  void add_roots(const RootHolder& holder);
  void remove_roots(const RootHolder& holder);
  // The counts of the last collection's report.
  int last_marked() const { return marked_; }
  int last_collected() const { return collected_; }
  // The counts of every collection since the pool was built.
  struct Totals {
    std::uint64_t collections = 0;
    std::uint64_t marked = 0;  // cells retained for good
    int largest_marked = 0;    // the most cells one collection marked
  };
  const Totals& totals() const { return totals_; }
  // Whether a collection writes its report to the console (it does unless
  // a front end turns it off).
  void set_reporting(bool on) { reporting_ = on; }
  // Whether marking prefetches: set by the pool's size, for pools larger
  // than the host's caches. Tests and benchmarks may set it either way; no
  // count of a collection depends on it.
  void set_prefetching(bool on) { prefetching_ = on; }
  bool prefetching() const { return prefetching_; }
  // Stores `value` into the car of `target`; a retained target is remembered
  // so that the next collection marks from its new car.
  void setcar(Exp* target, Exp* value);

  // The number of cells obtained from the heap, basecell included.
  int pool_size() const { return pool_size_; }

  // The pool as it stands between two runs of the cycle: every linked cell
  // and the chains, for a front end that goes back to an earlier state of
  // a run (with the machine's Copy and the counts). Cells not linked yet
  // hold nothing and are not kept.
  struct Copy {
    std::vector<Exp> cells;  // cells unlinked + 1 to the pool's top
    Exp* freeptr = nullptr;
    Exp* chain_top = nullptr;
    int on_chain = 0;
    int unlinked = 0;
    int marked = 0;
    int collected = 0;
    Totals totals;
    std::vector<Exp*> remembered;
  };
  Copy copy() const;
  // Puts back the pool of `copy`, made of this store; the cells linked
  // since are cleared, as cells not linked yet are.
  void restore(const Copy& copy);

  Exp* nil = nullptr;
  Exp* freeptr = nullptr;
  Exp* basecell = nullptr;

 private:
  // The cells linked at once, and at each later step, of a pool's chains.
  static constexpr int kLinkPart = 1 << 16;
  // Pools of up to this many cells (1 MiB) stay in the host's caches, and
  // their marking does not prefetch: it would only add instructions.
  static constexpr int kCachedCells = 1 << 16;

  [[noreturn]] static void fail_makeexp();
  // Links the next part of the unlinked cells below the lowest linked one.
  void link_part();
  void link_all() {
    while (unlinked_ > 0) link_part();
  }
  void markexp(Exp* x);
  void markexp_prefetching(Exp* x);
  // Marks everything reachable from x for collect_unreachable.
  void mark_reachable(Exp* x);
  // Every cell of the pool becomes free or, when its bit is set, stays
  // allocated; clears the bits.
  void sweep_all();
  // Takes a cell that is being marked off the cell chain and the free chain.
  void leave_chains(Exp* p);
  // The cells left on the cell chain after marking become the free chain.
  void rebuild_free_chain();

  template <bool kFreeing>
  class Marker;

  Heap heap_;
  int block_limit_ = 0;
  CellArray cells_;
  int pool_size_ = 0;

  // The top of the cell chain and the number of cells on it, basecell not
  // counted.
  Exp* chain_top_ = nullptr;
  int on_chain_ = 0;
  // The cells 1 to unlinked_ of the array are on neither chain yet: they
  // hold nothing, and are linked below the lowest linked cell when needed.
  int unlinked_ = 0;
  // Whether marking prefetches the cells it is about to visit.
  bool prefetching_ = false;

  int marked_ = 0;
  int collected_ = 0;
  Totals totals_;
  bool reporting_ = true;
  std::vector<Exp*> mark_stack_;
  // collect_unreachable's marks, one bit a cell, clear between collections.
  std::vector<std::uint64_t> reachable_;
  std::vector<Exp*> remembered_;
  std::vector<const RootHolder*> holders_;
};

}  // namespace secdr
