// Block accounting of the platform heap.
#include "platform/heap.h"

#include <algorithm>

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

std::int64_t Heap::request_all(std::uint16_t size) {
  const std::int64_t bytes = rounded(size);
  const std::int64_t taken = std::max<std::int64_t>(free_bytes() / bytes, 0);
  used_ += taken * bytes;
  request(size);  // the one that does not fit
  return taken;
}

}  // namespace secdr
