// The whole program's decision on a definition, as the session's own loop
// takes it.
#include "support/definition_reference.h"

#include <optional>

#include "lisp/compiler.h"
#include "session/definitions.h"

namespace secdr::testing {

using session::Definition;
using session::Definitions;
using session::Located;
using session::Position;
using session::ProgramText;
using session::Source;

// Compiles the whole set again and again until it succeeds or fails for something other than a
// missing name. With nothing kept and the text (define (f) (g)), the first round reports g
// unbound, g joins the pending names and gets a placeholder, and the second round accepts.
Decision whole_program_decision(const Kept& kept, const std::string& name,
                                const std::string& text) {
  Definitions check;
  for (std::size_t k = 0; k < kept.names.size(); ++k) {
    check.define(Definition{kept.names[k],
                            Source{kept.texts[k], kept.names[k], {1, 1}}});
  }
  check.define(Definition{name, Source{text, "new", {1, 1}}});
  Decision decision;
  for (;;) {
    const ProgramText program = ProgramText::assemble(check.all(), nullptr);
    const lisp::Compiled compiled = lisp::compile(program.text(), "<stdin>");
    if (compiled.ok()) break;
    const Located at =
        program.locate(Position{compiled.error->line, compiled.error->column});
    const std::string& message = compiled.error->message;
    // The error names an unbound variable whole; its message may cut it.
    const std::string& missing = compiled.error->unbound;
    // A name that is already defined gains nothing from a placeholder, so its error is final. This
    // also bounds the loop: each further round defines a name that was not defined before.
    if (missing.empty() || check.defines(missing)) {
      decision.origin = at.origin;
      decision.line = at.where.line;
      decision.column = at.where.column;
      decision.message = message;
      // Names gathered in earlier rounds are dropped, since Decision's equality compares pending
      // too and checker_decision leaves it empty on a refusal.
      decision.pending.clear();
      return decision;
    }
    // A name missing from a kept definition also gets a placeholder below, but the new definition
    // does not wait for it.
    if (at.origin == "new") decision.pending.push_back(missing);
    check.define(Definition{
        missing, Source{"(define " + missing + " '())", "<session>", {}}});
  }
  decision.accepted = true;
  return decision;
}

std::optional<Decision> checker_decision(const Kept& kept,
                                         const lisp::DefinitionCheck& check) {
  using Outcome = lisp::DefinitionCheck::Outcome;
  if (check.outcome == Outcome::whole_program) return std::nullopt;
  Decision decision;
  decision.accepted = check.outcome == Outcome::accepted;
  if (decision.accepted) {
    decision.pending = check.pending;
    return decision;
  }
  // A negative index means the definition being added; others index the kept ones in order.
  decision.origin =
      check.in < 0 ? "new" : kept.names[static_cast<std::size_t>(check.in)];
  decision.line = check.pos.line;
  decision.column = check.pos.column;
  decision.message = check.message;
  return decision;
}

std::string describe(const Decision& d) {
  if (d.accepted) {
    std::string text = "accepted (pending:";
    for (const std::string& name : d.pending) text += " " + name;
    return text + ")";
  }
  return "refused at " + d.origin + ":" + std::to_string(d.line) + ":" +
         std::to_string(d.column) + ": " + d.message;
}

}  // namespace secdr::testing
