// Block accounting of the platform heap.
#include "platform/heap.h"

namespace secdr {

bool Heap::request(std::uint16_t size) {
  const std::int64_t bytes = rounded(size);
  if (bytes > free_bytes()) {
    if (hook_) hook_(size);
    return false;
  }
  used_ += bytes;
  return true;
}

}  // namespace secdr
