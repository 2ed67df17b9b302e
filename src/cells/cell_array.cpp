// The pool's memory: one zeroed block from the system, mapped in the low
// 2 GiB where the cells refer to each other with 32-bit references.
#include <sys/mman.h>

#include "cells/cell_store.h"

namespace secdr {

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
