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

CellStore::CellStore(HeapCapacity capacity) : heap_(capacity.bytes) {
  const std::int64_t blocks =
      capacity.bytes > 0 ? capacity.bytes / kCellBytes : 0;
  block_limit_ = static_cast<int>(
      std::min<std::int64_t>(blocks, std::numeric_limits<int>::max()));
  cells_ = std::make_unique<Exp[]>(static_cast<std::size_t>(block_limit_));
}

void CellStore::fail_makeexp() { fatal("[makeexp] OUT OF MEMORY!"); }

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

Exp* CellStore::obtain_block() {
  // The cell array holds as many cells as the heap can give, so a granted
  // request always has a cell behind it.
  if (!heap_.request(kCellRequest)) return nullptr;
  return &cells_[static_cast<std::size_t>(pool_size_++)];
}

void CellStore::initmem() {
  Console& console = streams().console();
  writecentered("initialize heap");
  memreport();

  basecell = obtain_block();
  if (basecell == nullptr) fatal("CAN'T INITIALIZE MEMORY!");
  basecell->downlink = nullptr;
  int uplinks = 0;
  Exp* top = basecell;
  while (Exp* c = obtain_block()) {
    top->uplink = c;
    ++uplinks;
    c->downlink = top;
    c->mark = 0;
    top = c;
  }
  top->uplink = nullptr;
  ++uplinks;
  freeptr = top;
  chain_top_ = top;
  on_chain_ = uplinks - 1;

  console.write("uplinks = " + std::to_string(uplinks) + "\n");
  memreport();

  console.write("test downlinks.....\n");
  int downlinks = 0;
  for (Exp* p = freeptr; p != nullptr; p = p->downlink) ++downlinks;
  console.write("downlinks = " + std::to_string(downlinks) + "\n");
  if (downlinks != uplinks) fatal("[initmem] downlinks <> uplinks!");

  console.write("test uplinks...\n");
  int count = 0;
  for (Exp* p = basecell; p != nullptr; p = p->uplink) ++count;
  console.write("count = " + std::to_string(count) + "\n");
  if (count != downlinks) fatal("[initmem] verify <> downlinks!");

  console.write("initialization complete.\n");

  mark_stack_.reserve(2 * static_cast<std::size_t>(pool_size_) + 64);
  remembered_.reserve(static_cast<std::size_t>(pool_size_));
}

}  // namespace secdr
