// The code generator: the analysed core program to machine code.
#pragma once

#include "lisp/code.h"
#include "lisp/core.h"

namespace secdr::lisp {

// Whether evaluating `e` reads nothing that changes and does nothing: a
// constant, an unassigned variable, a lambda or a delay.
bool trivial(const Expr* e);

// The code of the whole program; `program` has been analysed.
Code generate_program(CodeStore& store, const Program& program);

}  // namespace secdr::lisp
