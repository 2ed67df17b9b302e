// Expansion: the source data of a program (and of the built-in library)
// into the core language, with every name resolved to its binding.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lisp/core.h"
#include "lisp/datum.h"

namespace secdr::lisp {

// Core expressions nested deeper than this are an error (the passes
// recurse along the nesting).
inline constexpr int kMaxCoreDepth = 1500;

// Expands `library` (the built-in library's definitions) and then the
// program `source` over it. Throws CompileError.
Program expand_program(Arena& arena, const std::vector<Datum>& library,
                       const std::vector<Datum>& source);

// The names of the special forms, in the order of their table.
std::vector<std::string_view> special_form_names();

// The top level of a program built one definition at a time, as a session
// adds them: the library expanded once, then each definition's value
// expanded in the scope of every top-level name declared so far. Whoever
// uses it declares each name (or finds it declared) before its value is
// expanded, and undoes what a refused definition left: its names, the
// marks of assignment it made, its quoted names.
class TopLevel {
 public:
  TopLevel(Arena& arena, const std::vector<Datum>& library);
  ~TopLevel();
  TopLevel(const TopLevel&) = delete;
  TopLevel& operator=(const TopLevel&) = delete;

  // The library's definitions, its %found and its quoted names.
  const Program& library() const;
  // Whether defining `name` would change how other definitions expand (a
  // library name, a special form, a form of Scheme left out).
  bool shadows(const std::string& name) const;
  // The top-level variable of `name`, or null.
  Var* find(const std::string& name) const;
  Var* declare(Arena& arena, const std::string& name, Pos pos);
  // Binds `var` again under its name (after forget).
  void declare_var(Var* var);
  void forget(const std::string& name);
  // The datum of the name a define form defines (throws CompileError for a
  // malformed one), and the expansion of its value (throws CompileError).
  const Datum& name_of(const Datum& definition);
  Expr* expand_value(const Datum& definition);
  // Every quoted name so far, the library's first, in order.
  std::vector<std::pair<std::string, Pos>>& quoted_names();
  // The variables set! marked assigned, since this was last cleared.
  std::vector<Var*>& newly_assigned();
  // The variables of the program's own that names resolved to, in the
  // order of the expansion, since this was last cleared.
  std::vector<Var*>& referenced();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether the machine's reader takes `name` as a symbol: a letter, then
// letters, digits and ! - ? _, at most 255 characters.
bool machine_symbol(std::string_view name);

}  // namespace secdr::lisp
