// Building the pool from the heap, its self-check and its console report.
#include "cells/cell_store.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <string>

#include "cells/failure.h"
#include "platform/console_routines.h"
#include "platform/halt.h"
#include "platform/streams.h"

namespace secdr {

static_assert(CellStore::heap_bytes(PoolSize::kDefault) == 786'424);

namespace {
int block_limit(HeapCapacity capacity) {
  const std::int64_t blocks =
      capacity.bytes > 0 ? capacity.bytes / CellStore::kCellBytes : 0;
  return static_cast<int>(
      std::min<std::int64_t>(blocks, std::numeric_limits<int>::max()));
}
}  // namespace

CellStore::CellStore(HeapCapacity capacity)
    : heap_(capacity.bytes),
      block_limit_(block_limit(capacity)),
      cells_(static_cast<std::size_t>(block_limit_)) {}

CellStore::CellStore(PoolSize start, PoolSize bound)
    : heap_(heap_bytes(start.cells())),
      block_limit_(block_limit(HeapCapacity{heap_bytes(start.cells())})),
      cells_(static_cast<std::size_t>(std::max(bound.cells(), start.cells())),
             static_cast<std::size_t>(
                 bound.named() ? std::max(bound.cells(), start.cells())
                               : start.cells())),
      bound_(static_cast<int>(cells_.count())) {}

void CellStore::fail_makeexp() { fail(Failure::makeexp_out_of_cells); }

void CellStore::memreport() const {
  Console& console = streams().console();
  console.write("(available memory = " + std::to_string(heap_.free_bytes()) +
                ")\n");
  console.write("(biggest free block " +
                std::to_string(heap_.largest_free_block()) + ")\n");
}

int CellStore::HeapFunc(std::uint16_t size) const {
  if (size != 0) {
    writecentered("HeapFunc Status");
    memreport();
    writecentered("");
  }
  return 1;
}

void CellStore::initmem() {
  Console& console = streams().console();
  writecentered("initialize heap");
  memreport();

  // The heap grants blocks until one does not fit (its hook writes the
  // status block then); each granted block is the next cell of the array,
  // which holds as many cells as the heap can give. Without the array's
  // memory there is no block at all.
  int granted = 0;
  if (cells_.mapped()) {
    granted = static_cast<int>(
        std::min<std::int64_t>(heap_.request_all(kCellRequest), block_limit_));
  }
  if (granted == 0) fail(Failure::no_pool);
  cells_.clear(0, granted);
  pool_size_ = granted;
  bound_ = std::max(granted, bound_);
  prefetching_ = granted > kCachedCells;
  basecell = cells_.at(0);
  basecell->downlink = nullptr;
  // The array comes zeroed from the system, so no cell has a flag. The top
  // part of the cells is linked now, the rest below it when it is needed
  // (link_part): cells are handed out from the top down, so the order in
  // which they are handed out is the same.
  if (granted == 1) {
    basecell->uplink = nullptr;
    freeptr = basecell;
    chain_top_ = basecell;
  } else {
    Exp* const top = cells_.at(granted - 1);
    top->uplink = nullptr;
    top->downlink = granted == 2 ? basecell : nullptr;
    basecell->uplink = top;
    freeptr = top;
    chain_top_ = top;
    unlinked_ = granted - 2;
    if (unlinked_ > 0) link_part();
  }
  const int uplinks = granted;
  on_chain_ = uplinks - 1;

  console.write("uplinks = " + std::to_string(uplinks) + "\n");
  memreport();

  // Both chains are walked to their ends and counted, in one loop: each
  // walk is a chain of dependent loads, and two of them side by side take
  // the time of one. The walk down ends at the lowest linked cell, and each
  // cell not yet linked counts once on each chain. The report is written
  // after, in its order.
  int downlinks = unlinked_;
  int count = unlinked_;
  Exp* down = freeptr;
  Exp* up = basecell;
  while (down != nullptr && up != nullptr) {
    ++downlinks;
    ++count;
    down = down->downlink;
    up = up->uplink;
  }
  for (; down != nullptr; down = down->downlink) ++downlinks;
  for (; up != nullptr; up = up->uplink) ++count;
  if (unlinked_ > 0) ++downlinks;  // basecell, below the unlinked cells

  console.write("test downlinks.....\n");
  console.write("downlinks = " + std::to_string(downlinks) + "\n");
  if (downlinks != uplinks) fail(Failure::initmem_links);

  console.write("test uplinks...\n");
  console.write("count = " + std::to_string(count) + "\n");
  if (count != downlinks) fail(Failure::initmem_verify);

  console.write("initialization complete.\n");

  mark_stack_.reserve(std::min<std::size_t>(
      2 * static_cast<std::size_t>(pool_size_) + 64, std::size_t{1} << 17));
  remembered_.reserve(std::min<std::size_t>(
      static_cast<std::size_t>(pool_size_), std::size_t{1} << 16));
}

void CellStore::link_part() {
  // Cells `low` to unlinked_ are linked below cell unlinked_ + 1, the
  // lowest linked one, in the order of the array.
  const int high = unlinked_;
  const int low = std::max(1, high - kLinkPart + 1);
  cells_.populate(low, high - low + 1);
  Exp* above = cells_.at(high + 1);
  Exp* const end = cells_.at(low - 1);
  for (Exp* c = cells_.at(high); c != end; --c) {
    c->uplink = above;
    above->downlink = c;
    above = c;
  }
  unlinked_ = low - 1;
  above->downlink = unlinked_ == 0 ? basecell : nullptr;
  basecell->uplink = above;
}

CellStore::Copy CellStore::copy() const {
  Copy c;
  c.cells.assign(cells_.at(unlinked_ + 1), cells_.at(pool_size_));
  c.base = *basecell;
  c.freeptr = freeptr;
  c.pool_size = pool_size_;
  c.last_growth = last_growth_;
  c.freeing = freeing_;
  c.unswept = unswept_;
  c.sweep_tail = sweep_tail_;
  c.reachable = reachable_;
  c.chain_top = chain_top_;
  c.on_chain = on_chain_;
  c.unlinked = unlinked_;
  c.marked = marked_;
  c.collected = collected_;
  c.totals = totals_;
  c.remembered = remembered_;
  return c;
}

void CellStore::restore(const Copy& c) {
  // The copy's linked cells, then those linked after it was made: cells
  // that hold nothing and carry no flag until link_part links them again.
  std::copy(c.cells.begin(), c.cells.end(), cells_.at(c.unlinked + 1));
  if (unlinked_ < c.unlinked)
    std::fill(cells_.at(unlinked_ + 1), cells_.at(c.unlinked + 1), Exp{});
  *basecell = c.base;
  freeptr = c.freeptr;
  pool_size_ = c.pool_size;
  last_growth_ = c.last_growth;
  freeing_ = c.freeing;
  unswept_ = c.unswept;
  sweep_tail_ = c.sweep_tail;
  reachable_ = c.reachable;
  chain_top_ = c.chain_top;
  on_chain_ = c.on_chain;
  unlinked_ = c.unlinked;
  marked_ = c.marked;
  collected_ = c.collected;
  totals_ = c.totals;
  remembered_ = c.remembered;
}

std::int64_t CellStore::free_cells() const {
  std::int64_t n = unlinked_;
  for (const Exp* p = freeptr; p->downlink != nullptr; p = p->downlink) ++n;
  // The lowest linked cell is free as well while cells below it are not
  // linked or swept.
  if (unlinked_ > 0 || unswept_ > 0) ++n;
  // The cells not swept yet are free unless the last collection marked
  // them.
  if (unswept_ > 0) {
    std::int64_t marked = 0;
    const auto last = static_cast<std::size_t>(unswept_);
    for (std::size_t w = 0; w <= last / 64; ++w) {
      std::uint64_t bits = reachable_[w];
      if (w == 0) bits &= ~std::uint64_t{1};  // basecell
      if (w == last / 64 && last % 64 != 63)
        bits &= (std::uint64_t{1} << (last % 64 + 1)) - 1;
      marked += std::popcount(bits);
    }
    n += unswept_ - marked;
  }
  return n;
}

}  // namespace secdr
