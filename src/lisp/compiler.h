// The compiler's one entry: a source text of the language to the text of
// machine code that the machine's reader takes at "Machine Code? ".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "positions/source_map.h"

namespace secdr::lisp {

// One compile error: where it is and what is wrong.
struct Error {
  std::string file;
  int line = 0;
  int column = 0;
  std::string message;
  // The name of an unbound variable when that is the error, else empty.
  std::string unbound;

  // "FILE:LINE:COL: error: message", the one form every error is printed in.
  std::string text() const;
};

// Either the code text (ending with a line end) and where each of its
// instructions came from, or the error.
struct Compiled {
  std::string code;
  SourceMap map;
  // With an argument list: the argument list the machine's reader is
  // given for the code, in the machine's notation.
  std::string arguments;
  std::optional<Error> error;

  bool ok() const { return !error.has_value(); }
};

// The name the library's places are shown with.
inline constexpr std::string_view kLibraryFile = "library.scm";

// Compiles the program in `source`; `file` names it in error messages and
// in the map's places.
Compiled compile(std::string_view source, std::string_view file);

// The argument list a program is run on, as the text given for it.
struct ArgumentList {
  std::string_view text;
  std::string_view file;  // names it in errors and in the map's places
  // The code builds the list even where the machine's reader takes it: a
  // code file that carries its argument list.
  bool in_code = false;
};

// Compiles the program in `source` for a run on `arguments`, read as data
// of the language: one list whose elements are numbers of 32 bits, #t,
// #f, (), symbols and lists of them, an element written 'd standing for d
// as in a call of main. Where the machine's reader takes the list as it is
// (numbers of 16 bits, no #t) and `in_code` is not asked for, `arguments`
// of the result is its text and the code is the program's alone;
// otherwise the code first builds the list on S, as a quoted constant is
// built, and `arguments` is nil.
// An error in the list names `arguments.file`.
Compiled compile(std::string_view source, std::string_view file,
                 const ArgumentList& arguments);

// Whether `source` reads as data of the language and begins with a
// definition, as a program does (whether or not it compiles).
bool reads_as_program(std::string_view source);

// The names a program may use without defining them: the special forms and
// the library's procedures (the built-in ones among them), without the
// library's own helpers, whose names begin with '%'.
std::vector<std::string> predefined_names();

// Whether a definition of `name` changes how other code expands: a name of
// the library's, a special form, a form of Scheme left out.
bool changes_expansion(const std::string& name);

}  // namespace secdr::lisp
