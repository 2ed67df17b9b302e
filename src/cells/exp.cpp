// The failures of the checked accessors.
#include "cells/exp.h"

#include "cells/failure.h"

namespace secdr {

// Ends the run for a checked accessor given the wrong kind of cell; car and cdr failures also pass
// the cell's kind number for their line.
void fail_index() { fail(Failure::index_of_non_symbol); }
void fail_value() { fail(Failure::value_of_non_number); }
void fail_key() { fail(Failure::key_of_non_sign); }

void fail_car(const Exp* x) {
  fail(Failure::car_of_atom, static_cast<int>(exptype(x)));
}

void fail_cdr(const Exp* x) {
  fail(Failure::cdr_of_atom, static_cast<int>(exptype(x)));
}

}  // namespace secdr
