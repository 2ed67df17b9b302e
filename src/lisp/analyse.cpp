// Analysis: a walk over every user definition and, from there, over each
// library definition the first time it is reached.
#include "lisp/analyse.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lisp/expand.h"
#include "lisp/generate.h"

namespace secdr::lisp {

namespace {

using Kind = Expr::Kind;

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
  }

 private:
  // The later passes recurse along the nesting of the core; calls of many
  // arguments (list, +, append) nest as deep as they have arguments.
  static void check_depth(const Expr* root) {
    std::vector<std::pair<const Expr*, int>> work{{root, 1}};
    while (!work.empty()) {
      auto [e, depth] = work.back();
      work.pop_back();
      if (depth > kMaxCoreDepth)
        error_at(e->pos, "expression nested too deeply");
      for (const Expr* k : e->kids) work.emplace_back(k, depth + 1);
    }
  }

  void reach(Var* v) {
    if (v == nullptr || !v->library || v->reached || v->init == nullptr) return;
    v->reached = true;
    pending_.push_back(v);
  }

  static std::string arguments(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " argument" : " arguments");
  }

  void walk(const Expr* e) {
    switch (e->kind) {
      case Kind::ref:
        reach(e->var);
        break;
      case Kind::amb:
        if (e->kids.size() != 1) program_.uses_choice = true;
        break;
      case Kind::all_of:
        reach(program_.found);
        program_.backtracks = true;
        break;
      case Kind::prim:
        if (e->prim == Prim::fail || e->prim == Prim::require)
          program_.uses_choice = true;
        if (e->prim == Prim::remainder &&
            !(trivial(e->kids[0]) && trivial(e->kids[1])))
          reach(e->var);
        break;
      case Kind::call: {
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
          error_at(e->pos, name + " takes " + arguments(lambda->params.size()) +
                               ", given " + std::to_string(given));
        break;
      }
      default:
        break;
    }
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

}  // namespace secdr::lisp
