// The platform heap from which the cell pool is taken: a fixed number of
// bytes, requests rounded up to multiples of 8, a failure hook, and the two
// figures that the start-up report shows. It keeps the accounting only; the
// cells themselves live in the cell store's own array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace secdr {

class Heap {
 public:
  // Called with the size of a request that cannot be met.
  using FailureHook = std::function<int(std::uint16_t size)>;

  explicit Heap(std::int64_t capacity) : capacity_(capacity) {}

  void set_failure_hook(FailureHook hook) { hook_ = std::move(hook); }

  // Takes one block of `size` bytes. When it does not fit, the hook is told
  // and the request yields no block.
  bool request(std::uint16_t size);
  // Takes blocks of `size` bytes until one does not fit, as calls of
  // request one after the other would: the hook hears of the request that
  // does not fit. Returns the number of blocks taken.
  std::int64_t request_all(std::uint16_t size);

  std::int64_t free_bytes() const { return capacity_ - used_; }
  // The heap is one contiguous region that only grows from the bottom, so
  // its largest free block is all of its free bytes.
  std::int64_t largest_free_block() const { return capacity_ - used_; }
  static constexpr std::int64_t rounded(std::uint16_t size) {
    return (std::int64_t{size} + 7) & ~std::int64_t{7};
  }

 private:
  std::int64_t capacity_;
  std::int64_t used_ = 0;
  FailureHook hook_;
};

}  // namespace secdr
