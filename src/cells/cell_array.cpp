// The pool's memory: one zeroed block from the system, mapped in the low
// 2 GiB where the cells refer to each other with 32-bit references.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "cells/cell_store.h"

namespace secdr {

namespace {
constexpr std::size_t kPopulatedBytes = std::size_t{1} << 20;
}  // namespace

CellArray::CellArray(std::size_t count) : bytes_(count * sizeof(Exp)) {
  if (bytes_ == 0) return;
  // A pool small enough to be linked at once has its pages taken at once;
  // a larger one takes each page when a cell of it is first linked, so its
  // start does not grow with its size.
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (bytes_ <= kPopulatedBytes) flags |= MAP_POPULATE;
#if SECDR_COMPACT_REFS
  flags |= MAP_32BIT;
#endif
  void* block = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (block == MAP_FAILED) return;
  cells_ = static_cast<Exp*>(block);
}

void CellArray::populate(int first, int count) const {
#ifdef MADV_POPULATE_WRITE
  // The pages of the cells about to be linked, taken in one request rather
  // than a fault each. Advice only: where the system does not take it, the
  // pages come with their faults.
  if (bytes_ <= kPopulatedBytes) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin =
      reinterpret_cast<std::uintptr_t>(cells_ + first) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(cells_ + first + count);
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)first;
  (void)count;
#endif
}

CellArray::~CellArray() {
  if (cells_ != nullptr) munmap(cells_, bytes_);
}

}  // namespace secdr
