// The analysis between expansion and generation: which library procedures
// the program reaches, whether it makes choices, the calls of known
// procedures with the wrong number of arguments, and the names it quotes.
#pragma once

#include <vector>

#include "lisp/core.h"

namespace secdr::lisp {

// Names the machine holds for a program: 100 less nil and its own two.
inline constexpr int kProgramNames = 97;

// Throws CompileError for the first fault found.
void analyse(Program& program);

// The analysis of one definition's value at a time, as a session adds
// them; each check throws the CompileError that analyse would.
// Expressions nested deeper than kMaxCoreDepth.
void check_depth(const Expr* root);
// A call of a known procedure with the wrong number of arguments.
void check_call(const Expr* call);
// What an expression reaches, in the order analyse walks it (each node
// before its parts), without marking anything: whether it makes a choice
// itself, the library variables it reaches directly, and its calls.
struct Uses {
  bool choice = false;
  std::vector<Var*> library;
  std::vector<const Expr*> calls;
};
Uses uses_of(const Expr* root, Var* found);

}  // namespace secdr::lisp
