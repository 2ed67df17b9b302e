// The messages of the checked accessors.
#include "cells/exp.h"

#include <string>

#include "platform/halt.h"

namespace secdr {

void fail_index() { fatal("[index] arg not _symbol!"); }
void fail_value() { fatal("[value] arg not _number!"); }
void fail_key() { fatal("[key] arg not _sign!"); }

// The number printed is the ExpType of x: 0 for a symbol, 1 for a number, 2 for a sign. car calls
// this only once ispair has failed.
void fail_car(const Exp* x) {
  fatal("[car] arg not _pair! " + std::to_string(static_cast<int>(exptype(x))));
}

void fail_cdr(const Exp* x) {
  fatal("[cdr] arg not _pair! " + std::to_string(static_cast<int>(exptype(x))));
}

}  // namespace secdr
