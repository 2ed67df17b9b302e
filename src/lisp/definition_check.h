// The check of one more top-level definition against those already
// checked, for a session that adds definitions one at a time: the library
// is expanded once, each definition once, so the cost of a check is that of
// the definition (and of the calls of its name) and not of every definition
// before it. It finds what the compile of the whole program would find, or
// says that only that compile can tell (a name that changes how others
// expand, a `main` of the user's, a name no longer assigned anywhere, too
// many names).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lisp/error.h"

namespace secdr::lisp {

struct DefinitionCheck {
  enum class Outcome {
    accepted,       // kept; it compiles with the others
    refused,        // the fault below; nothing of it is kept
    whole_program,  // undecided: compile the whole program to know
  };
  Outcome outcome = Outcome::whole_program;
  // A refusal's fault: in the definition checked (`in` < 0) or in the
  // earlier one at index `in`, at `pos` of that definition's own text.
  int in = -1;
  Pos pos;
  std::string message;
  // Accepted: the names it uses that no definition defines yet, in the
  // order they were found, and whether it replaced one of the same name.
  std::vector<std::string> pending;
  bool replaced = false;
};

class DefinitionChecker {
 public:
  DefinitionChecker();
  ~DefinitionChecker();
  DefinitionChecker(const DefinitionChecker&) = delete;
  DefinitionChecker& operator=(const DefinitionChecker&) = delete;

  // Checks the definition `text` (one define form) against every one
  // accepted so far and keeps it when it is accepted: a new name as the
  // next one (the index count() had), a redefinition in the place of the
  // one it replaces.
  DefinitionCheck add(std::string_view text);
  int count() const;
  // Whether a definition kept uses a name that none defines.
  bool waiting() const;

  // The indices, in order, of the definitions that a program whose main
  // is `expression` needs: those it names, those they name in turn, and
  // those whose values, computed as the program starts, may act on one of
  // these (a call, a set!, a change of a pair). A name that no definition
  // defines, or a fault of the expression's own, is left to the compile
  // to report. Nothing of the expression is kept.
  std::vector<int> reached_by(std::string_view expression);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace secdr::lisp
