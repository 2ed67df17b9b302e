// The reader of the Lisp's data, in two steps that a caller may drive piece
// by piece: the Lexer turns characters into tokens (blanks and both kinds of
// comments passed, every lexical fault reported where it stands), and the
// DatumBuilder puts tokens together into data (lists, dotted tails, quotes,
// nesting), reporting a fault of structure at the token that shows it. The
// compiler reads its whole source with them (read_source); the session
// feeds them one typed line at a time to find where each datum ends, so
// both take the same text to be the same data and the same faults.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "lisp/datum.h"

namespace secdr::lisp {

struct Token {
  enum class Kind { open, close, quote, dot, atom, end };
  Kind kind = Kind::end;
  Pos pos;           // where it begins
  char bracket = 0;  // open, close: the character
  Datum atom;        // atom: the symbol, integer or boolean
};

class Lexer {
 public:
  // Reads `text` next, its first character standing at `start`. A block
  // comment still open goes on into it; nothing else crosses the end of a
  // piece, which ends an atom or a line comment.
  void feed(std::string_view text, Pos start);
  // Passes blanks and comments; false when the piece ends first.
  bool skip_blanks();
  // The next token (kind end when the piece ends). Throws CompileError at
  // a character that begins or continues no token of the language.
  Token next();
  // Passes the characters of the piece up to `offset`, which someone else
  // has read (no line end among them).
  void pass_to(std::size_t offset) {
    while (pos_ < offset && !at_end()) advance();
  }

  // The offset in the piece of the next character, and that character
  // (-1 at the end).
  std::size_t offset() const { return pos_; }
  int peek(std::size_t ahead = 0) const;
  Pos here() const { return {line_, column_}; }

  // Block comments open at the end of the piece: the outermost and the
  // innermost one's start.
  bool in_comment() const { return !comments_.empty(); }
  Pos outermost_comment() const { return comments_.front(); }
  Pos innermost_comment() const { return comments_.back(); }
  void forget_comments() { comments_.clear(); }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  void advance();
  void pass_block_comment();
  Datum read_hash(Pos start);
  Datum read_atom(Pos start);

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
  std::vector<Pos> comments_;
};

class DatumBuilder {
 public:
  // Takes the next token (not an end). True when it completes a datum at
  // the top level, which take() then hands over. Throws CompileError.
  bool push(Token token);
  Datum take();
  // A datum is begun and not complete.
  bool open() const { return !stack_.empty(); }
  // The end of the input: throws CompileError for the datum left open.
  void finish() const;
  void clear() { stack_.clear(); }

 private:
  struct Frame {
    enum class Kind { list, quote };
    enum class Stage { items, tail, after_tail };
    Kind kind = Kind::list;
    Stage stage = Stage::items;
    char open = '(';
    Pos dot;
    Datum datum;
  };
  // Adds a complete datum to the innermost open one; true when it was
  // the top level's.
  bool add(Datum d);

  std::vector<Frame> stack_;
  Datum done_;
};

}  // namespace secdr::lisp
