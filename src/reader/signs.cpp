// Sign cells from sign texts.
#include "reader/signs.h"

#include "cells/cell_store.h"

namespace secdr {

Exp* makesign(CellStore& store, std::string_view text) {
  Exp* x = store.makeexp();
  setatom(x, ExpType::sign, getopcode(text));
  return x;
}

}  // namespace secdr
