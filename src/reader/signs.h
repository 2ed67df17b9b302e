// Sign cells: the reader's way from a sign text to a cell of the instruction.
#pragma once

#include <string_view>

#include "instructions/opcode.h"

namespace secdr {

class CellStore;
struct Exp;

// A new sign cell: the cell is taken before the text is looked up.
Exp* makesign(CellStore& store, std::string_view text);

}  // namespace secdr
