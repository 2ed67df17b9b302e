// The analysis between expansion and generation: which library procedures
// the program reaches, whether it makes choices, the calls of known
// procedures with the wrong number of arguments, and the names it quotes.
#pragma once

#include "lisp/core.h"

namespace secdr::lisp {

// Names the machine holds for a program: 100 less nil and its own two.
inline constexpr int kProgramNames = 97;

// Throws CompileError for the first fault found.
void analyse(Program& program);

}  // namespace secdr::lisp
