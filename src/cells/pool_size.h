// The size of a pool in cells: the default, the least and the most a pool
// may have, and the one checked way to have a size from a number; and the
// start and the bound of a pool that grows (the roomy machine's).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>

namespace secdr {

class PoolSize {
 public:
  // The count of cells as the store takes it.
  using Count = std::int32_t;
  // The program's pool: 32,767 cells from its heap of 786,424 bytes.
  static constexpr Count kDefault = 32'767;
  // From the smallest pool that can hold nil to the largest that leaves
  // room in the low 2 GiB, where 32-bit references reach the cells, for the
  // rest of the program (cells of 16 bytes: 512 MiB).
  static constexpr Count kLeast = 1;
  static constexpr Count kMost = 33'554'432;
  // The bound of a growing pool whose size nobody named: 16,777,216 cells,
  // 256 MiB of cells and 2 MiB of mark bits at the most, which a laptop
  // holds; the pool takes that memory only as it grows into it.
  static constexpr Count kGrowthBound = 16'777'216;

  // The default size.
  constexpr PoolSize() = default;
  // A size written in the program's text, checked when it is compiled: one
  // out of bounds does not compile.
  consteval explicit PoolSize(Count cells) : cells_(cells), named_(true) {
    if (!allowed(cells)) throw "a pool has 1 to 33554432 cells";
  }
  // A size given at run time: none when `cells` is out of bounds.
  static constexpr std::optional<PoolSize> of(std::int64_t cells) {
    if (!allowed(cells)) return std::nullopt;
    PoolSize size;
    size.cells_ = static_cast<Count>(cells);
    size.named_ = true;
    return size;
  }

  constexpr Count cells() const { return cells_; }
  // Whether the size was named (in the program's text or at run time)
  // rather than taken by default.
  constexpr bool named() const { return named_; }

  // A pool that grows (the roomy machine's) starts at the default size, or
  // at this one when it is smaller, and grows up to the bound: this size
  // when it was named, kGrowthBound otherwise.
  constexpr PoolSize growth_start() const {
    PoolSize size;
    size.cells_ = cells_ < kDefault ? cells_ : kDefault;
    return size;
  }
  constexpr PoolSize growth_bound() const {
    PoolSize size;
    size.cells_ = named_ ? cells_ : kGrowthBound;
    size.named_ = named_;
    return size;
  }
  // Twice this size, or the most: the larger pool that a note suggests
  // after a run ran out of cells.
  constexpr PoolSize doubled() const {
    PoolSize size;
    size.cells_ = cells_ > kMost / 2 ? kMost : cells_ * 2;
    return size;
  }

  // Sizes compare by their cells alone.
  friend constexpr auto operator<=>(PoolSize a, PoolSize b) {
    return a.cells_ <=> b.cells_;
  }
  friend constexpr bool operator==(PoolSize a, PoolSize b) {
    return a.cells_ == b.cells_;
  }

 private:
  static constexpr bool allowed(std::int64_t cells) {
    return cells >= kLeast && cells <= kMost;
  }

  Count cells_ = kDefault;
  bool named_ = false;
};

}  // namespace secdr
