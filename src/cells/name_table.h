// The table of symbol names: each distinct name once, in the order first
// met, so that two symbols are the same name exactly when their indexes are.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace secdr {

class CellStore;
struct Exp;

class NameTable {
 public:
  static constexpr int kCapacity = 100;

  NameTable() { initnametable(); }

  void initnametable();
  // The index of `name`, appending it when new; a full table ends the run.
  std::uint8_t intern(std::string_view name);
  // Entry 1 to 100.
  const std::string& name(std::uint8_t index) const { return entries_[index]; }
  int namecount() const { return namecount_; }

 private:
  std::array<std::string, kCapacity + 1> entries_;  // entry 0 is unused
  int namecount_ = 0;
};

// A new symbol cell for `name`: the cell is taken before the name is interned.
Exp* makesymbol(CellStore& store, NameTable& names, std::string_view name);

}  // namespace secdr
