// The one error type of the compiler's passes: a message at a position of
// the source, thrown from where it is found and caught by `compile`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// The characters of a token (a number, a name, a "#" syntax) a message
// shows; a longer one is cut there and ends with "...".
inline constexpr std::size_t kShownToken = 40;

// `message` with each run of more than kShownToken characters without a
// blank cut to its first kShownToken and "...", so that a message about a
// token of a million digits stays a line.
inline std::string shorten_tokens(std::string_view message) {
  std::string out;
  std::size_t run = 0;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == ' ' || c == '\n') {
      run = 0;
    } else if (++run > kShownToken) {
      if (run == kShownToken + 1) out += "...";
      continue;
    }
    out += c;
  }
  return out;
}

[[noreturn]] inline void error_at(Pos pos, std::string message) {
  throw CompileError{
      pos, shorten_tokens(message), CompileError::Kind::other, {}};
}

[[noreturn]] inline void unbound_at(Pos pos, const std::string& name) {
  throw CompileError{pos, shorten_tokens("unbound variable: " + name),
                     CompileError::Kind::unbound_variable, name};
}

}  // namespace secdr::lisp
