// One definition checked at a time: expanded in the scope of the top-level
// names, analysed alone, and the calls of the names it defines that earlier
// definitions made while they waited for it checked then.
#include "lisp/definition_check.h"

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

constexpr std::string_view kUnbound = "unbound variable: ";

// A call that an accepted definition makes of a name not defined yet.
struct Waiting {
  int in;  // the definition that makes it
  const Expr* call;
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

  std::vector<Datum> library;
  Arena arena;
  TopLevel top;
  std::deque<std::vector<Datum>> sources;  // each accepted definition's data
  std::set<const Var*> defined;            // the names a definition defines
  std::map<const Var*, std::vector<Waiting>> waiting;
  std::map<std::string, int> quoted;  // quoted names, with their counts
  int choosing = 0;                   // definitions that make choices
  int count = 0;
  std::map<Var*, bool> choice_of;
};

DefinitionChecker::DefinitionChecker() : state_(std::make_unique<State>()) {}

DefinitionChecker::~DefinitionChecker() = default;

int DefinitionChecker::count() const { return state_->count; }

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
  // a redefinition changes what others were checked against; a name that
  // others would have expanded otherwise changes them.
  if (name == "main" || s.top.find("main") != nullptr) return result;
  Var* var = s.top.find(name);
  if (var != nullptr && s.defined.count(var) != 0) return result;
  const bool declared = var == nullptr;
  if (declared) {
    if (s.top.shadows(name)) return result;
    var = s.top.declare(s.arena, name, s.top.name_of(definition).pos);
  }

  // What is undone when the definition is not kept.
  const std::size_t quoted_before = s.top.quoted_names().size();
  s.top.newly_assigned().clear();
  auto undo = [&] {
    for (const std::string& placeholder : result.pending)
      s.top.forget(placeholder);
    if (declared) s.top.forget(name);
    var->lambda = nullptr;
    for (Var* v : s.top.newly_assigned()) v->assigned = false;
    s.top.quoted_names().resize(quoted_before);
  };
  auto refuse = [&](int in, const CompileError& e) {
    undo();
    result.pending.clear();
    result.outcome = DefinitionCheck::Outcome::refused;
    result.in = in;
    result.pos = e.pos;
    result.message = e.message;
    return result;
  };
  auto undecided = [&] {
    undo();
    result.pending.clear();
    return result;
  };

  // A name that nothing defines yet stands for one that a later definition
  // may define, as mutual recursion needs; the expansion goes on past it.
  Expr* init = nullptr;
  for (;;) {
    try {
      init = s.top.expand_value(definition);
      break;
    } catch (const CompileError& e) {
      if (e.message.rfind(kUnbound, 0) != 0) return refuse(-1, e);
      const std::string missing = e.message.substr(kUnbound.size());
      if (missing.empty() || s.top.find(missing) != nullptr ||
          s.top.shadows(missing)) {
        return undecided();
      }
      s.top.declare(s.arena, missing, Pos{});
      result.pending.push_back(missing);
      s.top.quoted_names().resize(quoted_before);
    }
  }
  if (init->kind == Expr::Kind::lambda) var->lambda = init;

  // The order of the whole program's analysis: the depth of every
  // definition, then the calls, definition by definition.
  Uses uses;
  try {
    check_depth(init);
  } catch (const CompileError& e) {
    return refuse(-1, e);
  }
  if (auto calls = s.waiting.find(var); calls != s.waiting.end()) {
    for (const Waiting& w : calls->second) {
      try {
        check_call(w.call);
      } catch (const CompileError& e) {
        return refuse(w.in, e);
      }
    }
  }
  uses = uses_of(init, s.top.library().found);
  for (const Expr* call : uses.calls) {
    try {
      check_call(call);
    } catch (const CompileError& e) {
      return refuse(-1, e);
    }
  }

  // The machine's names: the program's quoted names, and fail when it
  // makes choices. Past the limit only the whole program tells which name
  // is one too many.
  bool choice = uses.choice;
  for (Var* v : uses.library) choice = choice || s.library_choice(v);
  std::set<std::string> fresh;
  const auto& quoted = s.top.quoted_names();
  for (std::size_t k = quoted_before; k < quoted.size(); ++k)
    if (s.quoted.count(quoted[k].first) == 0) fresh.insert(quoted[k].first);
  std::size_t names = s.quoted.size() + fresh.size();
  if ((s.choosing > 0 || choice) && s.quoted.count("fail") == 0 &&
      fresh.count("fail") == 0) {
    ++names;
  }
  if (names > static_cast<std::size_t>(kProgramNames)) return undecided();

  // Kept.
  const int in = s.count++;
  s.sources.push_back(std::move(data));
  s.defined.insert(var);
  s.waiting.erase(var);
  for (std::size_t k = quoted_before; k < quoted.size(); ++k)
    ++s.quoted[quoted[k].first];
  if (choice) ++s.choosing;
  for (const Expr* call : uses.calls) {
    const Expr* fn = call->kids[0];
    if (fn->kind == Expr::Kind::ref && s.top_level(fn->var) &&
        s.defined.count(fn->var) == 0) {
      s.waiting[fn->var].push_back(Waiting{in, call});
    }
  }
  result.outcome = DefinitionCheck::Outcome::accepted;
  return result;
}

}  // namespace secdr::lisp
