// The core language that the expander produces and the generator takes:
// a dozen forms over resolved variables. Every node keeps the position of
// the source datum it came from.
#pragma once

#include <cstddef>
#include <deque>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "lisp/datum.h"
#include "lisp/error.h"

namespace secdr::lisp {

struct Expr;

// One binding: a parameter, a definition or a temporary of the compiler.
struct Var {
  std::string name;
  Pos pos;
  bool assigned = false;     // the target of some set!
  bool library = false;      // defined by the built-in library
  bool reached = false;      // library: the program uses it
  bool whole_frame = false;  // the whole argument list (library only)
  bool empty_list = false;   // a name for () such as the-empty-stream
  Expr* lambda = nullptr;    // defined as this lambda (a known procedure
                             // unless assigned)
  Expr* init = nullptr;      // library: its definition's value
  // A variable of a let compiled in place whose value is found where it
  // is read (in_place.h).
  bool read_in_place = false;
  // The generator's: the frame that holds the variable while its scope is
  // compiled, and its element there.
  const void* frame = nullptr;
  int slot = 0;
};

// The instructions a built-in becomes; the generator knows each one's
// operand order.
enum class Prim {
  cxr,   // path: the letters of c[ad]+r, applied from right to left
  cons,  // args: cdr, car (in the order the machine pushes them)
  add,
  sub,
  mul,
  div,
  eq,
  lt,  // args: left, right
  atom,
  nada,
  number,
  pair,
  symbol,
  set_car,  // args: value, pair
  force,
  brk,  // args: second, first (the first is written first)
  fail,
  require,
  truth,  // the machine's true value
  remainder,
};

// What the passes need to know of each primitive, in the order of Prim.
struct PrimTraits {
  Prim prim;
  // Its value is the machine's truth or nil, so an "or" may give the truth
  // in its place.
  bool test;
  // Effect-free apart from the machine's own failure messages: it reads
  // cells but changes nothing, calls nothing and makes no choice (given
  // operands that are so too). remainder is so only when its operands are
  // read twice, which the generator decides.
  bool pure;
  // It can neither fail nor call (given operands that cannot either): a
  // procedure made of such primitives may be compiled in place and leave
  // every failure's report and its calls as they were.
  bool safe;
  // It makes a choice: the program needs the first choice point.
  bool chooses;
};

inline constexpr PrimTraits kPrimTraits[] = {
    // prim, test, pure, safe, chooses
    {Prim::cxr, false, true, false, false},
    {Prim::cons, false, true, true, false},
    {Prim::add, false, true, false, false},
    {Prim::sub, false, true, false, false},
    {Prim::mul, false, true, false, false},
    {Prim::div, false, true, false, false},
    {Prim::eq, true, true, true, false},
    {Prim::lt, true, true, true, false},
    {Prim::atom, true, true, true, false},
    {Prim::nada, true, true, true, false},
    {Prim::number, true, true, true, false},
    {Prim::pair, true, true, true, false},
    {Prim::symbol, true, true, true, false},
    {Prim::set_car, false, false, false, false},
    {Prim::force, false, false, false, false},
    {Prim::brk, false, false, false, false},
    {Prim::fail, false, false, true, true},
    {Prim::require, false, false, true, true},
    {Prim::truth, true, true, true, false},
    {Prim::remainder, false, false, false, false},
};

inline constexpr const PrimTraits& traits(Prim p) {
  return kPrimTraits[static_cast<std::size_t>(p)];
}

constexpr bool prim_traits_in_order() {
  for (std::size_t i = 0; i < std::size(kPrimTraits); ++i)
    if (static_cast<std::size_t>(kPrimTraits[i].prim) != i) return false;
  return true;
}
static_assert(prim_traits_in_order() &&
              std::size(kPrimTraits) ==
                  static_cast<std::size_t>(Prim::remainder) + 1);

struct Expr {
  enum class Kind {
    constant,  // datum
    ref,       // var
    set,       // var, kids[0]; permanent
    if_,       // kids: test, then, else
    lambda,    // params, body in kids[0]
    seq,       // kids, at least one
    call,      // kids[0] the procedure, then the arguments in order
    prim,      // prim, kids as Prim says; first: which kid runs first
    letrec,    // vars, kids: their values, then the body last
    amb,       // kids: the alternatives
    all_of,    // kids[0]
    delay,     // kids[0]
  };

  Kind kind = Kind::constant;
  Pos pos;
  Datum datum;
  Var* var = nullptr;
  bool permanent = false;
  std::vector<Expr*> kids;
  Prim prim = Prim::truth;
  std::string path;  // cxr
  int first = 0;     // prim: the kid evaluated first (0 or 1)
  std::vector<Var*> params;
  std::vector<Var*> vars;
  // The marks of the calls compiled in place (in_place.h).
  bool frameless = false;  // call: a let compiled as its body in place
  bool copyable = false;   // an if's branch whose code may stand twice
  // The marks of the checks of a call's count of arguments
  // (count_checks.h).
  bool checked = false;  // call: the count is checked before the call
  bool counted = false;  // lambda: its code begins with the counts it takes
};

// Whether evaluating `e` reads nothing that changes and does nothing: a
// constant, an unassigned variable, a lambda, a delay or the truth.
inline bool trivial(const Expr* e) {
  switch (e->kind) {
    case Expr::Kind::constant:
    case Expr::Kind::lambda:
    case Expr::Kind::delay:
      return true;
    case Expr::Kind::ref:
      return !e->var->assigned;
    case Expr::Kind::prim:
      return e->prim == Prim::truth;
    default:
      return false;
  }
}

// Owns every node and variable of one compilation.
struct Arena {
  std::deque<Expr> exprs;
  std::deque<Var> vars;

  Expr* make(Expr::Kind kind, Pos pos) {
    exprs.emplace_back();
    exprs.back().kind = kind;
    exprs.back().pos = pos;
    return &exprs.back();
  }
  Var* var(std::string name, Pos pos) {
    vars.emplace_back();
    vars.back().name = std::move(name);
    vars.back().pos = pos;
    return &vars.back();
  }
};

// A whole program after expansion: the user's definitions in order, the
// library's definitions (all of them; the analysis marks those reached),
// and `main`.
struct Program {
  std::vector<Var*> defs;
  std::vector<Expr*> inits;
  std::vector<Var*> library_defs;
  Var* main = nullptr;
  Var* found = nullptr;      // the library's list of the values all-of found
  bool uses_choice = false;  // amb, fail or require anywhere reached
  // The machine may backtrack past an assignment: a choice is made, or
  // all-of, which fails after each value it finds, is reached.
  bool backtracks = false;
  // The largest count of arguments that a checked call gives, or -1 when
  // no call is checked (count_checks.h).
  int most_checked = -1;
  // Every quoted symbol but nil, in source order, with its position.
  std::vector<std::pair<std::string, Pos>> quoted_names;
};

}  // namespace secdr::lisp
