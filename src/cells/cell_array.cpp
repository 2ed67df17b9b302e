// The pool's memory: one zeroed block from the system, mapped in the low
// 2 GiB where the cells refer to each other with 32-bit references.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cells/cell_store.h"

namespace secdr {

#if SECDR_COMPACT_REFS
namespace {

// The C library's heap grows up from the program's break, which in a
// program linked at a fixed address lies in the low 2 GiB as well. One large
// compile grows it over the whole of the part where the pool can be mapped,
// and a block still in use at its top (however small) keeps it there after
// everything else is freed: no later pool could be had. A page mapped at the
// break at start-up stops the heap there; the C library then takes the
// heap's memory from mappings that the system places far above 4 GiB.
bool keep_heap_above_pool() {
  void* const end = sbrk(0);
  const auto brk = reinterpret_cast<std::uintptr_t>(end);
  if (end == reinterpret_cast<void*>(-1) || brk >= (std::uintptr_t{1} << 31)) {
    return false;
  }
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t at = (brk + page - 1) & ~(page - 1);
  void* guard = mmap(
      reinterpret_cast<void*>(at), page, PROT_NONE,
      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (guard == MAP_FAILED) return false;
  // A system that does not know MAP_FIXED_NOREPLACE takes the address as a
  // hint only.
  if (reinterpret_cast<std::uintptr_t>(guard) != at) {
    munmap(guard, page);
    return false;
  }
  return true;
}

[[maybe_unused]] const bool heap_above_pool = keep_heap_above_pool();

}  // namespace
#endif

namespace {
[[maybe_unused]] constexpr std::size_t kPopulatedBytes = std::size_t{1} << 20;
}  // namespace

CellArray::CellArray(std::size_t count) { map(count); }

CellArray::CellArray(std::size_t count, std::size_t fallback) {
  map(count);
  if (cells_ == nullptr && fallback < count) map(fallback);
}

#ifdef __EMSCRIPTEN__
void CellArray::map(std::size_t count) {
  bytes_ = count * sizeof(Exp);
  if (bytes_ == 0) return;
  // WebAssembly's mmap takes and zeroes the whole block at once, which for
  // the bound of a pool that grows is far more than the pool takes: the
  // block comes from malloc, untouched, and the pool zeroes its cells as
  // it takes them (clear).
  cells_ = static_cast<Exp*>(std::malloc(bytes_));
}

void CellArray::clear(int first, int count) const {
  std::memset(static_cast<void*>(cells_ + first), 0,
              static_cast<std::size_t>(count) * sizeof(Exp));
}
#else
void CellArray::map(std::size_t count) {
  bytes_ = count * sizeof(Exp);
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
#endif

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
#ifdef __EMSCRIPTEN__
  std::free(cells_);
#else
  if (cells_ != nullptr) munmap(cells_, bytes_);
#endif
}

}  // namespace secdr
