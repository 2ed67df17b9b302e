// The pool's memory: one zeroed block from the system, mapped in the low
// 2 GiB where the cells refer to each other with 32-bit references.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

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

CellArray::CellArray(std::size_t count) : bytes_(count * sizeof(Exp)) {
  if (bytes_ == 0) return;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE;
#if SECDR_COMPACT_REFS
  flags |= MAP_32BIT;
#endif
  void* block = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (block != MAP_FAILED) cells_ = static_cast<Exp*>(block);
}

CellArray::~CellArray() {
  if (cells_ != nullptr) munmap(cells_, bytes_);
}

}  // namespace secdr
