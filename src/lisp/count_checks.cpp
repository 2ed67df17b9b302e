// Which lambdas each expression's value may be the closure of, found by
// walking the whole program again until nothing more is found: a variable
// takes the values it is bound to and assigned, a call the values its
// callees return, and a value stored into data (a pair, a recipe, a list of
// found values, the argument list of a procedure of the whole list) is
// "stored": what is read back from data may be any stored closure.
#include "lisp/count_checks.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <unordered_map>
#include <vector>

namespace secdr::lisp {

namespace {

using Kind = Expr::Kind;

// The lambdas a value may be the closure of; kStored stands for every
// stored closure. A value that is no closure adds nothing: a call of it
// fails at $ap as it always has.
Expr* const kStored = nullptr;
using Values = std::set<Expr*>;

bool whole_list(const Expr* lambda) {
  return !lambda->params.empty() && lambda->params[0]->whole_frame;
}

bool takes(const Expr* lambda, std::size_t given) {
  return whole_list(lambda) || lambda->params.size() == given;
}

class Checks {
 public:
  explicit Checks(Program& program) : program_(program) {}

  CountChecks run() {
    CountChecks out;
    do {
      grown_ = false;
      for (std::size_t i = 0; i < program_.defs.size(); ++i)
        add(vars_[program_.defs[i]], walk(program_.inits[i]));
      for (Var* v : program_.library_defs)
        if (v->reached && v->init != nullptr) add(vars_[v], walk(v->init));
    } while (grown_ && work_ <= kMostWork);
    if (work_ > kMostWork) return every_call_checked();
    // main is called with the argument list: data of the reader, which
    // holds no closure of the program.
    int most = -1;
    Values called;
    for (const auto& [call, heads] : heads_) {
      const std::size_t given = call->kids.size() - 1;
      const Values callees = expanded(heads);
      if (std::all_of(callees.begin(), callees.end(),
                      [given](const Expr* l) { return takes(l, given); }))
        continue;
      call->checked = true;
      most = std::max(most, static_cast<int>(given));
      called.insert(callees.begin(), callees.end());
      out.callees[call].assign(callees.begin(), callees.end());
    }
    program_.most_checked = most;
    for (Expr* lambda : called) lambda->counted = true;
    return out;
  }

 private:
  // The values found and copied, at most, before the walks give up; then
  // every call through a value is checked and every lambda begins with
  // its counts. No program of the examples, the tests or the benchmarks
  // comes near it.
  static constexpr std::size_t kMostWork = 1'000'000;

  CountChecks every_call_checked() {
    CountChecks out;
    out.every_lambda_counted = true;
    int most = -1;
    std::vector<Expr*> work;
    for (Expr* init : program_.inits) work.push_back(init);
    for (Var* v : program_.library_defs)
      if (v->reached && v->init != nullptr) work.push_back(v->init);
    while (!work.empty()) {
      Expr* e = work.back();
      work.pop_back();
      for (Expr* k : e->kids) work.push_back(k);
      if (e->kind == Kind::lambda) e->counted = true;
      if (e->kind != Kind::call) continue;
      const Expr* fn = e->kids[0];
      if (fn->kind == Kind::lambda ||
          (fn->kind == Kind::ref && !fn->var->assigned &&
           fn->var->lambda != nullptr))
        continue;
      e->checked = true;
      most = std::max(most, static_cast<int>(e->kids.size()) - 1);
    }
    program_.most_checked = most;
    return out;
  }

  // The lambdas `values` stands for, kStored replaced by the stored ones.
  Values expanded(const Values& values) {
    Values out;
    for (Expr* l : values) {
      if (l == kStored)
        out.insert(stored_.begin(), stored_.end());
      else
        out.insert(l);
    }
    work_ += out.size();
    return out;
  }

  // Into a value of the program's state (a variable's, a lambda's
  // result, the stored closures), noting that it grew.
  void add(Values& to, const Values& from) {
    const std::size_t before = to.size();
    work_ += from.size();
    to.insert(from.begin(), from.end());
    if (to.size() != before) grown_ = true;
  }
  void store(const Values& values) {
    for (Expr* l : values)
      if (l != kStored) add(stored_, {l});
  }

  // The values of `e`, with what its parts bind, return and store found.
  Values walk(Expr* e) {
    if (work_ > kMostWork) return {};
    ++work_;
    switch (e->kind) {
      case Kind::constant:
        return {};
      case Kind::ref: {
        if (e->var->whole_frame) return {};
        const Values& v = vars_[e->var];
        work_ += v.size();
        return v;
      }
      case Kind::set: {
        Values v = walk(e->kids[0]);
        add(vars_[e->var], v);
        return v;
      }
      case Kind::if_: {
        walk(e->kids[0]);
        Values v = walk(e->kids[1]);
        const Values other = walk(e->kids[2]);
        work_ += other.size();
        v.insert(other.begin(), other.end());
        return v;
      }
      case Kind::lambda:
        add(returns_[e], walk(e->kids[0]));
        return {e};
      case Kind::seq: {
        Values v;
        for (Expr* k : e->kids) v = walk(k);
        return v;
      }
      case Kind::call:
        return call(e);
      case Kind::prim:
        return prim(e);
      case Kind::letrec: {
        for (std::size_t i = 0; i + 1 < e->kids.size(); ++i)
          add(vars_[e->vars[i]], walk(e->kids[i]));
        return walk(e->kids.back());
      }
      case Kind::amb: {
        Values v;
        for (Expr* k : e->kids) {
          const Values more = walk(k);
          work_ += more.size();
          v.insert(more.begin(), more.end());
        }
        return v;
      }
      case Kind::all_of:
      case Kind::delay:
        store(walk(e->kids[0]));
        return {};
    }
    return {};
  }

  Values call(Expr* e) {
    std::vector<Values> args;
    for (std::size_t i = 1; i < e->kids.size(); ++i)
      args.push_back(walk(e->kids[i]));
    const Values heads = walk(e->kids[0]);
    heads_[e] = heads;
    Values result;
    for (Expr* lambda : expanded(heads)) {
      if (whole_list(lambda)) {
        for (const Values& a : args) store(a);
      } else if (lambda->params.size() == args.size()) {
        for (std::size_t i = 0; i < args.size(); ++i)
          add(vars_[lambda->params[i]], args[i]);
      }
      const Values& returned = returns_[lambda];
      work_ += returned.size() + 1;
      result.insert(returned.begin(), returned.end());
    }
    return result;
  }

  Values prim(Expr* e) {
    std::vector<Values> kids;
    for (Expr* k : e->kids) kids.push_back(walk(k));
    switch (e->prim) {
      case Prim::cons:
      case Prim::set_car:
      case Prim::brk:
        for (const Values& k : kids) store(k);
        return {};
      case Prim::cxr:
      case Prim::force:
        return {kStored};
      default:
        return {};
    }
  }

  Program& program_;
  std::unordered_map<const Var*, Values> vars_;
  std::unordered_map<const Expr*, Values> returns_;
  Values stored_;
  // Each call's procedure values, as the last walk found them.
  std::unordered_map<Expr*, Values> heads_;
  bool grown_ = false;
  std::size_t work_ = 0;
};

}  // namespace

CountChecks decide_count_checks(Program& program) {
  return Checks(program).run();
}

}  // namespace secdr::lisp
