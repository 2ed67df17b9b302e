// Interning names and making symbol cells.
#include "cells/name_table.h"

#include "cells/cell_store.h"
#include "cells/failure.h"
#include "platform/halt.h"

namespace secdr {

// Interns names by linear search over entries 1 to namecount_, and builds symbol cells that carry
// the resulting index.
void NameTable::initnametable() {
  for (auto& entry : entries_) entry.clear();
  namecount_ = 0;
}

std::uint8_t NameTable::intern(std::string_view name) {
  for (int k = 1; k <= namecount_; ++k) {
    if (entries_[static_cast<std::size_t>(k)] == name) {
      return static_cast<std::uint8_t>(k);
    }
  }
  // Checked only after the search, so a full table still finds the names it holds.
  if (namecount_ == kCapacity) fail(Failure::name_table_full);
  // Counting up before storing gives the first name index 1.
  ++namecount_;
  entries_[static_cast<std::size_t>(namecount_)] = name;
  return static_cast<std::uint8_t>(namecount_);
}

Exp* makesymbol(CellStore& store, NameTable& names, std::string_view name) {
  Exp* x = store.makeexp();
  setatom(x, ExpType::symbol, names.intern(name));
  return x;
}

}  // namespace secdr
