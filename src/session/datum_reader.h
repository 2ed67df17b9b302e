// The session's reader: takes typed lines one at a time and hands back each
// complete top-level datum or command, with the line and column where it
// began. It reads each line with the compiler's own lexer and builder of
// data (lisp/reader.h), so a datum ends where the compiler would end it, and
// a lexical fault or a fault of structure is reported as soon as it is
// typed, at its place and with the compiler's words; the rest of the line
// goes with the datum it broke. The compiler reads the datum's text again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lisp/reader.h"

namespace secdr::session {

struct Position {
  int line = 1;
  int column = 1;
};

// One complete thing typed at the top level.
struct Item {
  enum class Kind { datum, command, error };
  Kind kind = Kind::datum;
  // datum: its text; command: its argument (for ",code" the datum that
  // follows, otherwise the rest of the line, trimmed); error: the message.
  std::string text;
  // command: its word after the comma, lower-cased.
  std::string command;
  // Where the datum, the command's argument or the fault begins.
  Position where;
  // command: where its comma stands.
  Position word;
};

class DatumReader {
 public:
  // Reads one line (without its line end) and appends every item it
  // completes to `out`, in order.
  void feed(std::string_view line, std::vector<Item>& out);
  // True while a datum, a block comment or a ",code" that still waits for
  // its expression is open, so that the next line continues it.
  bool pending() const;
  // Forgets whatever is open (the user gave up on it).
  void reset();
  // The end of the input: an error item when something was left open.
  void finish(std::vector<Item>& out);
  // The number of lines read so far.
  int lines() const { return line_; }

 private:
  void start_datum(lisp::Pos at);
  void end_datum(std::string_view line, std::size_t end,
                 std::vector<Item>& out);
  // Takes the next token of the line; false when the line is done with.
  bool step(std::string_view line, std::vector<Item>& out);
  // Reads ",word ..." at `i`; returns where scanning goes on.
  std::size_t read_command(std::string_view line, std::size_t i,
                           std::vector<Item>& out);

  int line_ = 0;
  lisp::Lexer lexer_;
  lisp::DatumBuilder builder_;
  bool in_datum_ = false;
  std::string text_;           // the datum's text before the current line
  std::size_t segment_ = 0;    // where the datum's text starts on this line
  Position start_;             // where the datum began
  bool code_command_ = false;  // the datum is the argument of ",code"
};

}  // namespace secdr::session
