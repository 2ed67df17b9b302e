// The calls compiled in place, decided between the analysis and the
// generator. A let none of whose variables needs a place in a frame is
// compiled as its body in the frame around it; a call of a small known
// procedure as the procedure's body, its parameters read as the arguments.
// The pass marks the tree (`Expr::frameless`, `Var::read_in_place`,
// `Expr::copyable`) and keeps the sites of the procedures compiled in
// place, so that the generator only follows what it decided.
#pragma once

#include <cstddef>
#include <deque>
#include <unordered_map>

#include "lisp/core.h"

namespace secdr::lisp {

// Where the code being generated stands among the procedures compiled in
// place: the root, outside of all of them, or the body of `callee`
// compiled in place in the site `around`. Which calls are compiled in
// place depends on the site, since no procedure is compiled in place
// inside itself and they nest only so deep.
struct InPlaceSite {
  const Var* callee = nullptr;
  const InPlaceSite* around = nullptr;
  std::size_t depth = 0;  // procedures compiled in place: its own, around it
  // The calls met here that are compiled in place, each with the site of
  // the body it becomes.
  std::unordered_map<const Expr*, const InPlaceSite*> calls;

  // The site of the body `call` is compiled as here, or null when it is a
  // call made.
  const InPlaceSite* body_of(const Expr* call) const {
    const auto it = calls.find(call);
    return it == calls.end() ? nullptr : it->second;
  }
};

struct CallsInPlace {
  std::deque<InPlaceSite> sites;  // the root first
  const InPlaceSite& root() const { return sites.front(); }
};

// Decides for the analysed `program` (its definitions and the library
// procedures it reaches) and marks its tree.
CallsInPlace decide_calls_in_place(Program& program);

}  // namespace secdr::lisp
