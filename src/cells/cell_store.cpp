// Building the pool from the heap, its self-check and its console report.
#include "cells/cell_store.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/console_routines.h"
#include "platform/halt.h"
#include "platform/streams.h"

namespace secdr {

static_assert(CellStore::heap_bytes(CellStore::kDefaultCells) == 786'424);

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

void CellStore::fail_makeexp() {
  fatal_out_of_memory("[makeexp] OUT OF MEMORY!");
}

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
  if (granted == 0) fatal_out_of_memory("CAN'T INITIALIZE MEMORY!");
  pool_size_ = granted;
  basecell = cells_.at(0);
  basecell->downlink = nullptr;
  // The array comes zeroed from the system, so no cell has a flag.
  Exp* top = basecell;
  for (int k = 1; k < granted; ++k) {
    Exp* c = cells_.at(k);
    top->uplink = c;
    c->downlink = top;
    top = c;
  }
  top->uplink = nullptr;
  const int uplinks = granted;
  freeptr = top;
  chain_top_ = top;
  on_chain_ = uplinks - 1;

  console.write("uplinks = " + std::to_string(uplinks) + "\n");
  memreport();

  // Both chains are walked to their ends and counted, in one loop: each
  // walk is a chain of dependent loads, and two of them side by side take
  // the time of one. The report is written after, in its order.
  int downlinks = 0;
  int count = 0;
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

  console.write("test downlinks.....\n");
  console.write("downlinks = " + std::to_string(downlinks) + "\n");
  if (downlinks != uplinks) fatal("[initmem] downlinks <> uplinks!");

  console.write("test uplinks...\n");
  console.write("count = " + std::to_string(count) + "\n");
  if (count != downlinks) fatal("[initmem] verify <> downlinks!");

  console.write("initialization complete.\n");

  mark_stack_.reserve(2 * static_cast<std::size_t>(pool_size_) + 64);
  remembered_.reserve(static_cast<std::size_t>(pool_size_));
}

}  // namespace secdr
