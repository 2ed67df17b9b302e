// The compiler's one entry: a source text of the language to the text of
// machine code that the machine's reader takes at "Machine Code? ".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace secdr::lisp {

// One compile error: where it is and what is wrong.
struct Error {
  std::string file;
  int line = 0;
  int column = 0;
  std::string message;

  // "FILE:LINE:COL: error: message", the one form every error is printed in.
  std::string text() const;
};

// Either the code text (ending with a line end) or the error.
struct Compiled {
  std::string code;
  std::optional<Error> error;

  bool ok() const { return !error.has_value(); }
};

// Compiles the program in `source`; `file` names it in error messages.
Compiled compile(std::string_view source, std::string_view file);

}  // namespace secdr::lisp
