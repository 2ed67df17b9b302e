// What a session keeps between prompts: the definitions typed or loaded so
// far, in order, and the program text that the compiler gets for one
// expression, with the map from its lines back to where each piece was typed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "session/datum_reader.h"

namespace secdr::session {

// A piece of source: its text, the file it came from ("<stdin>" for typed
// input) and the position of its first character there.
struct Source {
  std::string text;
  std::string origin;
  Position where;
};

struct Definition {
  std::string name;  // lower-cased, as the compiler sees it
  Source source;
};

// The symbols that `text` holds, lower-cased, each once, in the order met:
// every name the text may use, and more (quoted ones, local ones).
std::vector<std::string> words_of(std::string_view text);
// Whether the define form `text` defines a procedure: (define (f ...) ...)
// or (define f (lambda ...)), whose value runs nothing as it is made.
bool defines_procedure(std::string_view text);

// What one top-level datum is. A group is a `(begin ...)` whose first
// element is a definition or a group, or that is empty: a program's top
// level may gather definitions so.
struct Classified {
  enum class Kind { definition, group, expression, try_again };
  Kind kind = Kind::expression;
  std::string name;  // definition: the name defined ("" when malformed)
};
Classified classify(std::string_view datum);

// The elements of a group, each with the place where it begins; the
// elements of a group within it take its place.
std::vector<Item> group_elements(const Item& group);

class Definitions {
 public:
  // Keeps `definition`; one of the same name is replaced where it stood, so
  // value definitions keep their order. True when it replaced one.
  bool define(Definition definition);
  bool defines(std::string_view name) const;
  // The index in all() of the definition of `name`, or -1.
  int find(const std::string& name) const;
  const std::vector<Definition>& all() const { return definitions_; }
  // Counts the calls of define: what was built from the definitions is
  // current while the count is the same.
  std::uint64_t version() const { return version_; }

 private:
  std::vector<Definition> definitions_;
  std::uint64_t version_ = 0;
  // Where each name is defined among definitions_.
  std::unordered_map<std::string, std::size_t> index_;
};

// A place in the text given to the compiler, taken back to where it was
// typed.
struct Located {
  std::string origin;
  Position where;
};

// Where `at`, a place in the text of `source` alone (line 1, column 1 at its
// start), was typed.
Located locate_in(const Source& source, Position at);

class ProgramText {
 public:
  // The program for `expression` (or, when it is null, one that only checks
  // the definitions): every definition, then a `main` of no arguments whose
  // value is the expression's. When the definitions hold a `main` of their
  // own, they become internal definitions of the session's `main`, where
  // the user's one shadows it.
  static ProgramText assemble(const std::vector<Definition>& definitions,
                              const Source* expression);
  // The same of some of the definitions, in the order given.
  static ProgramText assemble(const std::vector<const Definition*>& definitions,
                              const Source* expression);

  const std::string& text() const { return text_; }
  Located locate(Position generated) const;

 private:
  struct Piece {
    int first_line;  // in text_
    int lines;
    const Source* source;
  };
  void append(const Source* source, std::string_view text);
  Located wrapper_place(Position generated) const;

  std::string text_;
  std::vector<Piece> pieces_;
  const Source* expression_ = nullptr;
  int line_ = 1;  // the line of text_ that the next piece starts on
};

}  // namespace secdr::session
