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
// once; those of a large one as its cells are first linked. A pool that
// grows has the block of its bound, and takes the pages of its cells as it
// grows into them.
class CellArray {
 public:
  explicit CellArray(std::size_t count);
  // The block of `count` cells, or of `fallback` cells when the system
  // gives none of that size.
  CellArray(std::size_t count, std::size_t fallback);
  ~CellArray();
  CellArray(const CellArray&) = delete;
  CellArray& operator=(const CellArray&) = delete;

  // False when the system gave no such block.
  bool mapped() const { return cells_ != nullptr || bytes_ == 0; }
  // The cells the block holds.
  std::size_t count() const { return bytes_ / sizeof(Exp); }
  Exp* at(int k) const { return cells_ + k; }
  // Takes the pages of cells first to first + count - 1 at once.
  void populate(int first, int count) const;
  // Zeroes cells first to first + count - 1 before the pool first takes
  // them: nothing where the system's pages come zeroed.
#ifdef __EMSCRIPTEN__
  void clear(int first, int count) const;
#else
  void clear(int, int) const {}
#endif

 private:
  void map(std::size_t count);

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
  // A pool of `start` cells that the roomy machine's collections grow up to
  // `bound` cells (see collect_unreachable). Where the system cannot give
  // the memory of the bound, a bound that was not named falls back to the
  // start (the pool then does not grow); a named one leaves no pool.
  CellStore(PoolSize start, PoolSize bound);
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
      if (!link_more() && !sweep_more() && !grow_full()) fail_makeexp();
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
  // linked or swept into it.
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
  // After a roomy collection the pool is swept as it is needed: the free
  // chain holds the free cells of the part swept so far, from the top of
  // the pool down, and its lowest cell has a null downlink while cells
  // below it are not swept. When the free chain's top is that cell, this
  // links the free cells of the next part below it and returns true; it
  // returns false once the whole pool is swept.
  bool sweep_more() {
    if (unswept_ == 0) return false;
    sweep_part();
    return true;
  }
  // When every cell is taken and the pool may grow: doubles it (up to its
  // bound), with no collection, and links the new cells as the free chain;
  // false when the pool is at its bound. So what the reader and the loading
  // take (which never collect) fits a pool that grows as it fits the bound.
  bool grow_full();
  // The cells not yet swept since the last roomy collection.
  int unswept() const { return unswept_; }
  // Whether a roomy collection has run since the last exact one: then the
  // pool has no cell chain, only its free chain, and no cell holds a flag.
  bool freeing() const { return freeing_; }

  // One collection, with its report: marks from nil, then from `roots`,
  // then from every holder added with add_roots, then from the remembered
  // pairs. What it finds reachable it retains for good.
  void collectgarbage(const RootHolder& roots);
  // One collection of the roomy machine, with the same report from the same
  // roots: every cell that is reachable stays, every other cell is freed,
  // those that earlier collections retained included. "marked" counts the
  // cells reachable now, "collected" the free cells after it.
  // It costs the cells it marks: each has a bit, the bits are cleared at
  // once (one bit a cell), and the pool is swept by the allocations after
  // it (sweep_more), a part at a time, in the order a sweep of the whole
  // pool would hand the cells out.
  // When it frees less than half of the pool, the pool grows, by doubling,
  // until the cells it marked are at most half of it or it reaches its
  // bound; "collected" then counts the new cells too, so that "total" is
  // the grown pool's.
  void collect_unreachable(const RootHolder& roots);
  // Whether the last collection kept `x`: the roomy one's marks are read
  // until the next collection, the exact one's from the cell.
  bool kept(const Exp* x) const;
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

  // The number of cells of the pool, basecell included: those obtained from
  // the heap, and those a roomy collection grew it by.
  int pool_size() const { return pool_size_; }
  // The most cells the pool may have: its size, unless it grows.
  int bound() const { return bound_; }
  // The cells the last collection grew the pool by (0 for none).
  int last_growth() const { return last_growth_; }

  // The pool as it stands between two runs of the cycle: every linked cell
  // and the chains, for a front end that goes back to an earlier state of
  // a run (with the machine's Copy and the counts). Cells not linked yet
  // hold nothing and are not kept.
  struct Copy {
    std::vector<Exp> cells;  // cells unlinked + 1 to the pool's top
    Exp base;                // basecell, whose uplink the linking moves
    Exp* freeptr = nullptr;
    Exp* chain_top = nullptr;
    int on_chain = 0;
    int unlinked = 0;
    // A roomy pool that grew since is cut back to its size then (the cells
    // above are cleared when it grows into them again), with the lazy
    // sweep where it stood and the marks it still reads.
    int pool_size = 0;
    int last_growth = 0;
    bool freeing = false;
    int unswept = 0;
    Exp* sweep_tail = nullptr;
    std::vector<std::uint64_t> reachable;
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
  // The free cells that one step of the roomy sweep links at the least
  // (unless the sweep ends first): 64 KiB of cells, which stay in the
  // host's caches until they are handed out, and a step's cost spread over
  // them.
  static constexpr int kSweepPart = 1 << 12;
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
  // Links the free cells of the next part of the unswept cells, from the
  // top down, below the free chain's lowest cell.
  void sweep_part();
  // Grows the pool after a roomy collection that freed less than half of
  // it.
  void grow();
  // Before the first roomy collection: the flags that exact collections
  // left in the cells are taken away, since the roomy one keeps its marks
  // in bits of its own.
  void leave_exact_chains();
  // Before an exact collection that follows a roomy one: every cell goes
  // back on the cell chain, in the order of the array.
  void enter_exact_chains();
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
  // The most cells the pool may grow to (its size when it does not grow).
  int bound_ = 0;
  int last_growth_ = 0;
  // Whether a roomy collection has run since the last exact one: the cells
  // then hold no flags and no cell chain, only the free chain.
  bool freeing_ = false;
  // The cells 1 to unswept_ have not been swept since the last roomy
  // collection; the lowest cell of the free chain, with its null downlink,
  // is the last one the sweep linked.
  int unswept_ = 0;
  Exp* sweep_tail_ = nullptr;
  // Whether marking prefetches the cells it is about to visit.
  bool prefetching_ = false;

  int marked_ = 0;
  int collected_ = 0;
  Totals totals_;
  bool reporting_ = true;
  std::vector<Exp*> mark_stack_;
  // collect_unreachable's marks, one bit a cell, kept until the next one.
  std::vector<std::uint64_t> reachable_;
  std::vector<Exp*> remembered_;
  std::vector<const RootHolder*> holders_;
};

}  // namespace secdr
