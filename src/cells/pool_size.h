// The size of a pool in cells: the default, the least and the most a pool
// may have, and the one checked way to have a size from a number.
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

  // The default size.
  constexpr PoolSize() = default;
  // A size written in the program's text, checked when it is compiled: one
  // out of bounds does not compile.
  consteval explicit PoolSize(Count cells) : cells_(cells) {
    if (!allowed(cells)) throw "a pool has 1 to 33554432 cells";
  }
  // A size given at run time: none when `cells` is out of bounds.
  static constexpr std::optional<PoolSize> of(std::int64_t cells) {
    if (!allowed(cells)) return std::nullopt;
    PoolSize size;
    size.cells_ = static_cast<Count>(cells);
    return size;
  }

  constexpr Count cells() const { return cells_; }
  // Twice this size, or the most: the larger pool that a note suggests
  // after a run ran out of cells.
  constexpr PoolSize doubled() const {
    PoolSize size;
    size.cells_ = cells_ > kMost / 2 ? kMost : cells_ * 2;
    return size;
  }

  friend constexpr auto operator<=>(PoolSize, PoolSize) = default;

 private:
  static constexpr bool allowed(std::int64_t cells) {
    return cells >= kLeast && cells <= kMost;
  }

  Count cells_ = kDefault;
};

}  // namespace secdr
