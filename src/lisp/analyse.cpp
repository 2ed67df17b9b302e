// Analysis: a walk over every user definition and, from there, over each
// library definition the first time it is reached.
#include "lisp/analyse.h"

#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lisp/count_words.h"
#include "lisp/expand.h"

namespace secdr::lisp {

namespace {

using Kind = Expr::Kind;

// Whether `e` itself makes a choice (not what it reaches).
bool makes_choice(const Expr* e) {
  return (e->kind == Kind::amb && e->kids.size() != 1) ||
         (e->kind == Kind::prim && traits(e->prim).chooses);
}

// The library variable that `e` itself reaches, or null.
Var* reaches(const Expr* e, Var* found) {
  switch (e->kind) {
    case Kind::ref:
      return e->var;
    case Kind::all_of:
      return found;
    case Kind::prim:
      if (e->prim == Prim::remainder &&
          !(trivial(e->kids[0]) && trivial(e->kids[1])))
        return e->var;
      return nullptr;
    default:
      return nullptr;
  }
}

// Local procedures that need nothing of the procedure around them: a letrec
// (an internal define, a named let) all of whose values are lambdas that
// read only each other, their own variables and the top-level definitions.
// They become top-level definitions, built once with the program's
// instead of each time the letrec is reached; the letrec is its body.
class ClosedProcedures {
 public:
  explicit ClosedProcedures(Program& program) : program_(program) {
    for (Var* v : program.defs) top_.insert(v);
  }

  void run() {
    // Lifted procedures are walked in their turn: a letrec in one may be
    // closed too.
    for (std::size_t i = 0; i < program_.inits.size(); ++i) {
      std::vector<Expr*> work{program_.inits[i]};
      while (!work.empty()) {
        Expr* e = work.back();
        work.pop_back();
        while (e->kind == Kind::letrec && closed(e)) lift(e);
        for (Expr* k : e->kids) work.push_back(k);
      }
    }
  }

 private:
  bool closed(const Expr* letrec) const {
    std::unordered_set<const Var*> bound(letrec->vars.begin(),
                                         letrec->vars.end());
    for (const Var* v : letrec->vars)
      if (v->assigned) return false;
    std::vector<const Expr*> work;
    for (std::size_t i = 0; i + 1 < letrec->kids.size(); ++i) {
      if (letrec->kids[i]->kind != Kind::lambda) return false;
      work.push_back(letrec->kids[i]);
    }
    // Every variable bound inside the lambdas, then every one read.
    std::vector<const Expr*> all = work;
    while (!work.empty()) {
      const Expr* e = work.back();
      work.pop_back();
      bound.insert(e->params.begin(), e->params.end());
      bound.insert(e->vars.begin(), e->vars.end());
      for (const Expr* k : e->kids) {
        work.push_back(k);
        all.push_back(k);
      }
    }
    for (const Expr* e : all) {
      if (e->kind != Kind::ref && e->kind != Kind::set) continue;
      const Var* v = e->var;
      if (bound.count(v) == 0 && top_.count(v) == 0 && !v->library)
        return false;
    }
    return true;
  }

  void lift(Expr* letrec) {
    for (std::size_t i = 0; i < letrec->vars.size(); ++i) {
      program_.defs.push_back(letrec->vars[i]);
      program_.inits.push_back(letrec->kids[i]);
      top_.insert(letrec->vars[i]);
    }
    *letrec = *letrec->kids.back();
  }

  Program& program_;
  std::unordered_set<const Var*> top_;
};

class Analysis {
 public:
  explicit Analysis(Program& program) : program_(program) {}

  void run() {
    for (Expr* init : program_.inits) check_depth(init);
    for (Expr* init : program_.inits) walk(init);
    while (!pending_.empty()) {
      Var* v = pending_.back();
      pending_.pop_back();
      walk(v->init);
    }
    if (program_.uses_choice) program_.backtracks = true;
    check_names();
    // After every check, so that the faults found and their order are
    // those of the program as written.
    ClosedProcedures(program_).run();
  }

 private:
  void reach(Var* v) {
    if (v == nullptr || !v->library || v->reached || v->init == nullptr) return;
    v->reached = true;
    pending_.push_back(v);
  }

  void walk(const Expr* e) {
    if (makes_choice(e)) program_.uses_choice = true;
    if (e->kind == Kind::all_of) program_.backtracks = true;
    reach(reaches(e, program_.found));
    if (e->kind == Kind::call) check_call(e);
    for (const Expr* k : e->kids) walk(k);
  }

  void check_names() {
    std::set<std::string> names;
    if (program_.uses_choice) names.insert("fail");
    for (const auto& [name, pos] : program_.quoted_names) {
      if (!names.insert(name).second) continue;
      if (static_cast<int>(names.size()) > kProgramNames)
        error_at(pos,
                 "too many names: the machine holds 100, and nil and "
                 "its own two leave " +
                     std::to_string(kProgramNames) + " for the program" +
                     (program_.uses_choice ? " (fail is one of them)" : ""));
    }
  }

  Program& program_;
  std::vector<Var*> pending_;
};

}  // namespace

void analyse(Program& program) { Analysis(program).run(); }

void check_depth(const Expr* root) {
  std::vector<std::pair<const Expr*, int>> work{{root, 1}};
  while (!work.empty()) {
    auto [e, depth] = work.back();
    work.pop_back();
    if (depth > kMaxCoreDepth) error_at(e->pos, "expression nested too deeply");
    for (const Expr* k : e->kids) work.emplace_back(k, depth + 1);
  }
}

void check_call(const Expr* e) {
  const Expr* fn = e->kids[0];
  const Expr* lambda = nullptr;
  std::string name = "the procedure";
  if (fn->kind == Kind::ref && fn->var->lambda != nullptr &&
      !fn->var->assigned) {
    lambda = fn->var->lambda;
    name = fn->var->name;
  } else if (fn->kind == Kind::lambda) {
    lambda = fn;
  }
  const std::size_t given = e->kids.size() - 1;
  if (lambda != nullptr && !lambda->params.empty() &&
      lambda->params[0]->whole_frame)
    lambda = nullptr;
  if (lambda != nullptr && lambda->params.size() != given)
    error_at(e->pos, takes_words(name, static_cast<int>(lambda->params.size()),
                                 static_cast<int>(lambda->params.size()),
                                 static_cast<int>(given)));
}

Uses uses_of(const Expr* root, Var* found) {
  Uses uses;
  std::vector<const Expr*> work{root};
  while (!work.empty()) {
    const Expr* e = work.back();
    work.pop_back();
    if (makes_choice(e)) uses.choice = true;
    if (Var* v = reaches(e, found); v != nullptr && v->library)
      uses.library.push_back(v);
    if (e->kind == Kind::call) uses.calls.push_back(e);
    for (auto k = e->kids.rbegin(); k != e->kids.rend(); ++k)
      work.push_back(*k);
  }
  return uses;
}

}  // namespace secdr::lisp
