// The one error type of the compiler's passes: a message at a position of
// the source, thrown from where it is found and caught by `compile`.
#pragma once

#include <string>

namespace secdr::lisp {

struct Pos {
  int line = 0;
  int column = 0;
};

struct CompileError {
  Pos pos;
  std::string message;
};

[[noreturn]] inline void error_at(Pos pos, std::string message) {
  throw CompileError{pos, std::move(message)};
}

}  // namespace secdr::lisp
