// One definition checked at a time: expanded in the scope of the top-level
// names, analysed alone, and the calls of the names it defines that earlier
// definitions made while they waited for it checked then.
#include "lisp/definition_check.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <utility>

#include "lisp/analyse.h"
#include "lisp/core.h"
#include "lisp/datum.h"
#include "lisp/expand.h"
#include "lisp/library_source.h"

namespace secdr::lisp {

namespace {

using Kind = Expr::Kind;

// A call of a top-level name in a kept definition: the definition, the
// call's place among the definition's calls in the analysis' order, the
// call.
struct Caller {
  int in;
  std::size_t seq;
  const Expr* call;
};

// What a kept definition brings to the whole program.
struct Kept {
  Var* var = nullptr;
  std::vector<const Expr*> calls;   // in the analysis' order
  std::vector<std::string> quoted;  // its quoted names
  bool choice = false;              // it, or library code it reaches
  std::vector<Var*> assigns;        // top-level names it set!s
  std::vector<Var*> waits_for;      // names not defined yet that it uses
};

}  // namespace

struct DefinitionChecker::State {
  State() : library(read_source(kLibrarySource)), top(arena, library) {
    for (const auto& [name, pos] : top.quoted_names()) ++quoted[name];
  }

  // Whether the library procedure `v`, or one it reaches, makes a choice.
  bool library_choice(Var* v) {
    if (auto known = choice_of.find(v); known != choice_of.end())
      return known->second;
    bool choice = false;
    std::set<Var*> seen{v};
    std::vector<Var*> work{v};
    while (!work.empty() && !choice) {
      Var* w = work.back();
      work.pop_back();
      if (w->init == nullptr) continue;
      const Uses uses = uses_of(w->init, top.library().found);
      choice = uses.choice;
      for (Var* next : uses.library)
        if (seen.insert(next).second) work.push_back(next);
    }
    choice_of.emplace(v, choice);
    return choice;
  }

  bool top_level(const Var* v) const {
    return v != nullptr && top.find(v->name) == v;
  }
  bool defined(const Var* v) const { return index_of.count(v) != 0; }

  // The top-level names that `init` set!s, and those not defined yet that
  // it uses, each once.
  void names_used(const Expr* init, const Var* self, std::vector<Var*>& assigns,
                  std::vector<Var*>& waits_for) const {
    std::set<Var*> a;
    std::set<Var*> w;
    std::vector<const Expr*> work{init};
    while (!work.empty()) {
      const Expr* e = work.back();
      work.pop_back();
      if ((e->kind == Kind::ref || e->kind == Kind::set) && top_level(e->var)) {
        if (e->kind == Kind::set && a.insert(e->var).second)
          assigns.push_back(e->var);
        if (e->var != self && !defined(e->var) && w.insert(e->var).second)
          waits_for.push_back(e->var);
      }
      for (const Expr* k : e->kids) work.push_back(k);
    }
  }

  std::vector<Datum> library;
  Arena arena;
  TopLevel top;
  std::deque<std::vector<Datum>> sources;  // each accepted definition's data
  std::vector<Kept> kept;
  std::map<const Var*, int> index_of;  // a defined name's definition
  std::map<const Var*, std::vector<Caller>> callers;
  std::map<const Var*, int> assigners;  // kept definitions that set! a name
  // The kept definitions that use each name not defined yet.
  std::map<const Var*, std::set<int>> referrers;
  std::map<std::string, int> quoted;  // quoted names, with their counts
  int choosing = 0;                   // definitions that make choices
  std::map<Var*, bool> choice_of;
};

DefinitionChecker::DefinitionChecker() : state_(std::make_unique<State>()) {}

DefinitionChecker::~DefinitionChecker() = default;

int DefinitionChecker::count() const {
  return static_cast<int>(state_->kept.size());
}

DefinitionCheck DefinitionChecker::add(std::string_view text) {
  State& s = *state_;
  DefinitionCheck result;
  std::vector<Datum> data;
  try {
    data = read_source(text);
  } catch (const CompileError&) {
    return result;
  }
  if (data.size() != 1 || !data[0].is_proper_list() || data[0].items.empty() ||
      !data[0].items[0].is_symbol("define")) {
    return result;
  }
  const Datum& definition = data[0];
  std::string name;
  try {
    name = s.top.name_of(definition).name;
  } catch (const CompileError&) {
    return result;
  }
  // A main of the user's makes the definitions internal to the session's;
  // a name that others would have expanded otherwise changes them.
  if (name == "main" || s.top.find("main") != nullptr) return result;
  Var* var = s.top.find(name);
  const bool declared = var == nullptr;
  if (declared) {
    if (s.top.shadows(name)) return result;
    var = s.top.declare(s.arena, name, s.top.name_of(definition).pos);
  }
  // A redefinition keeps the place of the definition it replaces.
  const auto replacing = s.index_of.find(var);
  const int old = replacing == s.index_of.end() ? -1 : replacing->second;
  const int in = old >= 0 ? old : static_cast<int>(s.kept.size());
  Kept* const before =
      old >= 0 ? &s.kept[static_cast<std::size_t>(old)] : nullptr;

  // What is undone when the definition is not kept.
  Expr* const old_lambda = var->lambda;
  std::vector<std::string> created;  // names that stand for ones not defined
  const std::size_t quoted_before = s.top.quoted_names().size();
  s.top.newly_assigned().clear();
  auto undo = [&] {
    for (const std::string& placeholder : created) s.top.forget(placeholder);
    if (declared) s.top.forget(name);
    var->lambda = old_lambda;
    for (Var* v : s.top.newly_assigned()) v->assigned = false;
    s.top.quoted_names().resize(quoted_before);
  };
  auto refuse = [&](int at, const CompileError& e) {
    undo();
    result.outcome = DefinitionCheck::Outcome::refused;
    result.in = at == in ? -1 : at;
    result.pos = e.pos;
    result.message = e.message;
    return result;
  };
  auto undecided = [&] {
    undo();
    return result;
  };

  // A name that nothing defines yet stands for one that a later definition
  // may define, as mutual recursion needs; the expansion goes on past it.
  Expr* init = nullptr;
  for (;;) {
    s.top.referenced().clear();
    try {
      init = s.top.expand_value(definition);
      break;
    } catch (const CompileError& e) {
      if (e.kind != CompileError::Kind::unbound_variable) return refuse(in, e);
      const std::string& missing = e.name;
      if (missing.empty() || s.top.find(missing) != nullptr ||
          s.top.shadows(missing)) {
        return undecided();
      }
      s.top.declare(s.arena, missing, Pos{});
      created.push_back(missing);
      s.top.quoted_names().resize(quoted_before);
    }
  }
  var->lambda = init->kind == Kind::lambda ? init : nullptr;

  Kept now;
  now.var = var;
  s.names_used(init, var, now.assigns, now.waits_for);
  // A name no longer set! anywhere has calls that were not checked.
  if (before != nullptr) {
    for (Var* v : before->assigns) {
      if (s.assigners[v] == 1 &&
          std::find(now.assigns.begin(), now.assigns.end(), v) ==
              now.assigns.end()) {
        return undecided();
      }
    }
  }

  // The order of the whole program's analysis: the depth of every
  // definition, then the calls, definition by definition.
  try {
    check_depth(init);
  } catch (const CompileError& e) {
    return refuse(in, e);
  }
  std::vector<Caller> others;
  if (auto calls = s.callers.find(var); calls != s.callers.end()) {
    for (const Caller& c : calls->second)
      if (c.in != old) others.push_back(c);
  }
  std::sort(others.begin(), others.end(), [](const Caller& a, const Caller& b) {
    return a.in != b.in ? a.in < b.in : a.seq < b.seq;
  });
  auto check_others = [&](bool earlier) -> bool {
    for (const Caller& c : others) {
      if ((c.in < in) != earlier) continue;
      try {
        check_call(c.call);
      } catch (const CompileError& e) {
        refuse(c.in, e);
        return false;
      }
    }
    return true;
  };
  if (!check_others(true)) return result;
  const Uses uses = uses_of(init, s.top.library().found);
  for (const Expr* call : uses.calls) {
    try {
      check_call(call);
    } catch (const CompileError& e) {
      return refuse(in, e);
    }
  }
  if (!check_others(false)) return result;

  // The machine's names: the program's quoted names, and fail when it
  // makes choices. Past the limit only the whole program tells which name
  // is one too many.
  now.calls = uses.calls;
  now.choice = uses.choice;
  for (Var* v : uses.library) now.choice = now.choice || s.library_choice(v);
  const auto& quoted = s.top.quoted_names();
  for (std::size_t k = quoted_before; k < quoted.size(); ++k)
    now.quoted.push_back(quoted[k].first);
  std::map<std::string, int> change;
  if (before != nullptr)
    for (const std::string& q : before->quoted) --change[q];
  for (const std::string& q : now.quoted) ++change[q];
  std::size_t names = s.quoted.size();
  bool has_fail = s.quoted.count("fail") != 0;
  for (const auto& [q, delta] : change) {
    const auto it = s.quoted.find(q);
    const int was = it == s.quoted.end() ? 0 : it->second;
    if (was == 0 && was + delta > 0) ++names;
    if (was > 0 && was + delta == 0) --names;
    if (q == "fail") has_fail = was + delta > 0;
  }
  const int choosing = s.choosing -
                       (before != nullptr && before->choice ? 1 : 0) +
                       (now.choice ? 1 : 0);
  if (choosing > 0 && !has_fail) ++names;
  if (names > static_cast<std::size_t>(kProgramNames)) return undecided();

  // The names it waits for, in the order the expansion met them: those
  // that no definition before it in the program's order uses too, as the
  // whole program would find them not defined here first.
  std::set<const Var*> named;
  for (const Var* v : s.top.referenced()) {
    if (v == var || s.defined(v) || !s.top_level(v) || !named.insert(v).second)
      continue;
    bool earlier = false;
    if (auto it = s.referrers.find(v); it != s.referrers.end()) {
      for (const int r : it->second) earlier = earlier || (r != old && r < in);
    }
    if (!earlier) result.pending.push_back(v->name);
  }

  // Kept: what the definition replaced goes, what it brings comes.
  if (before != nullptr) {
    for (const Expr* call : before->calls) {
      const Expr* fn = call->kids[0];
      if (fn->kind != Kind::ref) continue;
      if (auto it = s.callers.find(fn->var); it != s.callers.end()) {
        auto& list = it->second;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const Caller& c) { return c.in == old; }),
                   list.end());
      }
    }
    for (const std::string& q : before->quoted)
      if (--s.quoted[q] == 0) s.quoted.erase(q);
    if (before->choice) --s.choosing;
    for (Var* v : before->assigns) --s.assigners[v];
    for (Var* v : before->waits_for)
      if (!s.defined(v)) s.referrers[v].erase(old);
  }
  for (std::size_t k = 0; k < now.calls.size(); ++k) {
    const Expr* fn = now.calls[k]->kids[0];
    if (fn->kind == Kind::ref && s.top_level(fn->var))
      s.callers[fn->var].push_back(Caller{in, k, now.calls[k]});
  }
  for (const std::string& q : now.quoted) ++s.quoted[q];
  if (now.choice) ++s.choosing;
  for (Var* v : now.assigns) ++s.assigners[v];
  for (Var* v : now.waits_for) s.referrers[v].insert(in);
  s.referrers.erase(var);
  // A name that no kept definition uses any more stands for nothing.
  if (before != nullptr) {
    for (Var* v : before->waits_for) {
      if (s.defined(v) || !s.referrers[v].empty()) continue;
      s.referrers.erase(v);
      s.callers.erase(v);
      if (s.top.find(v->name) == v) s.top.forget(v->name);
    }
  }
  if (before != nullptr) {
    *before = std::move(now);
    s.sources[static_cast<std::size_t>(old)] = std::move(data);
  } else {
    s.index_of.emplace(var, in);
    s.kept.push_back(std::move(now));
    s.sources.push_back(std::move(data));
  }
  result.outcome = DefinitionCheck::Outcome::accepted;
  result.replaced = before != nullptr;
  return result;
}

}  // namespace secdr::lisp
