// Sign texts to opcodes and back.
#include "reader/signs.h"

#include <string>

#include "cells/cell_store.h"
#include "platform/halt.h"

namespace secdr {

std::uint8_t getopcode(std::string_view text) {
  for (std::size_t k = 0; k < kSignTexts.size(); ++k) {
    if (kSignTexts[k] == text) return static_cast<std::uint8_t>(k);
  }
  std::string line = "\n[getopcode] invalid _sign: ";
  line += text;
  fatal(line);
}

Exp* makesign(CellStore& store, std::string_view text) {
  Exp* x = store.makeexp();
  x->kind = ExpType::sign;
  x->word = getopcode(text);
  return x;
}

}  // namespace secdr
