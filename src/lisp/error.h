// The one error type of the compiler's passes: a message at a position of
// the source, thrown from where it is found and caught by `compile`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/shown_text.h"

namespace secdr::lisp {

struct Pos {
  int line = 0;
  int column = 0;
};

struct CompileError {
  // What is wrong, where a caller decides on it: a name used where no
  // definition binds it (`name`), which a later definition may yet bind;
  // or anything else.
  enum class Kind { other, unbound_variable };

  Pos pos;
  std::string message;
  Kind kind = Kind::other;
  std::string name;  // the unbound variable's, whole
};

// A message shows each token cut as platform/shown_text.h's
// shorten_tokens cuts it.
[[noreturn]] inline void error_at(Pos pos, std::string message) {
  throw CompileError{
      pos, shorten_tokens(message), CompileError::Kind::other, {}};
}

// An unbound variable, with the name a program means where it writes the
// name of another language's procedure.
[[noreturn]] inline void unbound_at(Pos pos, const std::string& name) {
  std::string message = "unbound variable: " + name;
  if (name == "/") message += " (the division of integers is quotient)";
  throw CompileError{pos, shorten_tokens(message),
                     CompileError::Kind::unbound_variable, name};
}

}  // namespace secdr::lisp
