// The decision on one more definition of a session taken as the session
// takes it without the checker of single definitions: the whole program
// compiled, a name not defined yet standing in as a placeholder. The
// tests and the fuzz target hold DefinitionChecker to it.
#pragma once

#include <string>
#include <vector>

#include "lisp/definition_check.h"

namespace secdr::testing {

struct Decision {
  bool accepted = false;
  // Refused: where (the definition's name, "new" for the one added) and
  // why.
  std::string origin;
  int line = 0;
  int column = 0;
  std::string message;
  std::vector<std::string> pending;  // accepted: the names it waits for

  bool operator==(const Decision&) const = default;
};

// The definitions kept so far, each with its name, in order.
struct Kept {
  std::vector<std::string> names;
  std::vector<std::string> texts;
};

Decision whole_program_decision(const Kept& kept, const std::string& name,
                                const std::string& text);

// The checker's decision in the same terms; nothing when it leaves the
// decision to the whole program.
std::optional<Decision> checker_decision(const Kept& kept,
                                         const lisp::DefinitionCheck& check);

// "accepted (pending: a b)" or "refused at origin:line:column: message".
std::string describe(const Decision& decision);

}  // namespace secdr::testing
