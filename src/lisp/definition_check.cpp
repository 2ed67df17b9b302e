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
  std::vector<Var*> refs;           // top-level names it reads or set!s
  // Its value is computed as the program starts (it is not a procedure)
  // and may change what other definitions hold: it calls, set!s, changes
  // a pair, forces a promise or breaks.
  bool acts = false;
};

// Whether evaluating `init`, the value of a definition, may change what
// the program holds: the bodies of the procedures and promises it makes
// do not run then.
bool may_act(const Expr* init) {
  std::vector<const Expr*> work{init};
  while (!work.empty()) {
    const Expr* e = work.back();
    work.pop_back();
    switch (e->kind) {
      case Kind::lambda:
      case Kind::delay:
        continue;
      case Kind::call:
      case Kind::set:
        return true;
      case Kind::prim:
        if (e->prim == Prim::set_car || e->prim == Prim::force ||
            e->prim == Prim::brk)
          return true;
        break;
      default:
        break;
    }
    for (const Expr* k : e->kids) work.push_back(k);
  }
  return false;
}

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

  // The top-level names that `init` uses other than `self`, those it
  // set!s, and those not defined yet that it uses, each once.
  void names_used(const Expr* init, const Var* self, std::vector<Var*>& refs,
                  std::vector<Var*>& assigns,
                  std::vector<Var*>& waits_for) const {
    std::set<Var*> r;
    std::set<Var*> a;
    std::set<Var*> w;
    std::vector<const Expr*> work{init};
    while (!work.empty()) {
      const Expr* e = work.back();
      work.pop_back();
      if ((e->kind == Kind::ref || e->kind == Kind::set) && top_level(e->var)) {
        if (e->var != self && r.insert(e->var).second) refs.push_back(e->var);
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
  std::set<int> acting;  // the kept definitions whose values may act

  // Whether the kept definition `from` uses, directly or through others,
  // one of `among`.
  bool uses_any(int from, const std::set<int>& among) const {
    std::set<int> seen{from};
    std::vector<int> work{from};
    while (!work.empty()) {
      const int k = work.back();
      work.pop_back();
      for (const Var* v : kept[static_cast<std::size_t>(k)].refs) {
        const auto it = index_of.find(v);
        if (it == index_of.end()) continue;
        if (among.count(it->second) != 0) return true;
        if (seen.insert(it->second).second) work.push_back(it->second);
      }
    }
    return false;
  }

  // Adds to `reached` the kept definitions that `from` (held by none of
  // them) uses, directly or through others.
  void add_used(std::vector<int> from, std::set<int>& reached) const {
    while (!from.empty()) {
      const int k = from.back();
      from.pop_back();
      for (const Var* v : kept[static_cast<std::size_t>(k)].refs) {
        const auto it = index_of.find(v);
        if (it != index_of.end() && reached.insert(it->second).second)
          from.push_back(it->second);
      }
    }
  }

  class Trial;
};

// One definition checked, step by step. A step that decides (a refusal,
// or what only the whole program can tell) undoes what the check changed
// and returns false; the result says what it decided.
class DefinitionChecker::State::Trial {
 public:
  explicit Trial(State& s) : s_(s) {}

  DefinitionCheck result;

  // The text is one define form whose name can be read.
  bool read(std::string_view text) {
    try {
      data_ = read_source(text);
    } catch (const CompileError&) {
      return false;
    }
    if (data_.size() != 1 || !data_[0].is_proper_list() ||
        data_[0].items.empty() || !data_[0].items[0].is_symbol("define")) {
      return false;
    }
    try {
      name_ = s_.top.name_of(data_[0]).name;
    } catch (const CompileError&) {
      return false;
    }
    return true;
  }

  // The variable it defines, declared when the name is new. A main of the
  // user's makes the definitions internal to the session's; a name that
  // others would have expanded otherwise changes them.
  bool declare() {
    if (name_ == "main" || s_.top.find("main") != nullptr) return false;
    var_ = s_.top.find(name_);
    declared_ = var_ == nullptr;
    if (declared_) {
      if (s_.top.shadows(name_)) return false;
      var_ = s_.top.declare(s_.arena, name_, s_.top.name_of(data_[0]).pos);
    }
    return true;
  }

  // Its place in the program (a redefinition keeps the place of the
  // definition it replaces), and what is undone when it is not kept.
  void place() {
    const auto replacing = s_.index_of.find(var_);
    old_ = replacing == s_.index_of.end() ? -1 : replacing->second;
    in_ = old_ >= 0 ? old_ : static_cast<int>(s_.kept.size());
    before_ = old_ >= 0 ? &s_.kept[static_cast<std::size_t>(old_)] : nullptr;
    old_lambda_ = var_->lambda;
    quoted_before_ = s_.top.quoted_names().size();
    s_.top.newly_assigned().clear();
  }

  // Its value expanded. A name that nothing defines yet stands for one
  // that a later definition may define, as mutual recursion needs; the
  // expansion goes on past it.
  bool expand() {
    for (;;) {
      s_.top.referenced().clear();
      try {
        init_ = s_.top.expand_value(data_[0]);
        break;
      } catch (const CompileError& e) {
        if (e.kind != CompileError::Kind::unbound_variable)
          return refuse(in_, e);
        const std::string& missing = e.name;
        if (missing.empty() || s_.top.find(missing) != nullptr ||
            s_.top.shadows(missing)) {
          return undecided();
        }
        s_.top.declare(s_.arena, missing, Pos{});
        created_.push_back(missing);
        s_.top.quoted_names().resize(quoted_before_);
      }
    }
    var_->lambda = init_->kind == Kind::lambda ? init_ : nullptr;
    return true;
  }

  // The top-level names it set!s and those it waits for. A name that the
  // definition it replaces set! and no other definition does any more has
  // calls that were not checked.
  bool assignments_kept() {
    now_.var = var_;
    s_.names_used(init_, var_, now_.refs, now_.assigns, now_.waits_for);
    now_.acts = init_->kind != Kind::lambda && may_act(init_);
    if (before_ == nullptr) return true;
    for (Var* v : before_->assigns) {
      if (s_.assigners[v] == 1 &&
          std::find(now_.assigns.begin(), now_.assigns.end(), v) ==
              now_.assigns.end()) {
        return undecided();
      }
    }
    return true;
  }

  // In the order of the whole program's analysis: the depth of every
  // definition, then the calls, definition by definition, so the calls of
  // its name that earlier definitions make come before its own, and those
  // of later ones after.
  bool calls_checked() {
    try {
      check_depth(init_);
    } catch (const CompileError& e) {
      return refuse(in_, e);
    }
    const std::vector<Caller> others = callers();
    if (!callers_checked(others, true)) return false;
    uses_ = uses_of(init_, s_.top.library().found);
    for (const Expr* call : uses_.calls) {
      try {
        check_call(call);
      } catch (const CompileError& e) {
        return refuse(in_, e);
      }
    }
    return callers_checked(others, false);
  }

  // The machine's names: the program's quoted names, and fail when it
  // makes choices. Past the limit only the whole program tells which name
  // is one too many.
  bool names_fit() {
    now_.calls = uses_.calls;
    now_.choice = uses_.choice;
    for (Var* v : uses_.library)
      now_.choice = now_.choice || s_.library_choice(v);
    const auto& all_quoted = s_.top.quoted_names();
    for (std::size_t k = quoted_before_; k < all_quoted.size(); ++k)
      now_.quoted.push_back(all_quoted[k].first);
    std::map<std::string, int> change;
    if (before_ != nullptr)
      for (const std::string& q : before_->quoted) --change[q];
    for (const std::string& q : now_.quoted) ++change[q];
    std::size_t names = s_.quoted.size();
    bool has_fail = s_.quoted.count("fail") != 0;
    for (const auto& [q, delta] : change) {
      const auto it = s_.quoted.find(q);
      const int was = it == s_.quoted.end() ? 0 : it->second;
      if (was == 0 && was + delta > 0) ++names;
      if (was > 0 && was + delta == 0) --names;
      if (q == "fail") has_fail = was + delta > 0;
    }
    const int choosing_now = s_.choosing -
                             (before_ != nullptr && before_->choice ? 1 : 0) +
                             (now_.choice ? 1 : 0);
    if (choosing_now > 0 && !has_fail) ++names;
    if (names > static_cast<std::size_t>(kProgramNames)) return undecided();
    return true;
  }

  // The names it waits for, in the order the expansion met them: those
  // that no definition before it in the program's order uses too, as the
  // whole program would find them not defined here first.
  void list_pending() {
    std::set<const Var*> named;
    for (const Var* v : s_.top.referenced()) {
      if (v == var_ || s_.defined(v) || !s_.top_level(v) ||
          !named.insert(v).second)
        continue;
      bool earlier = false;
      if (auto it = s_.referrers.find(v); it != s_.referrers.end()) {
        for (const int r : it->second)
          earlier = earlier || (r != old_ && r < in_);
      }
      if (!earlier) result.pending.push_back(v->name);
    }
  }

  // Kept: what the definition replaced goes, what it brings comes.
  void keep() {
    if (before_ != nullptr) forget_replaced();
    remember();
    if (before_ != nullptr) forget_unused_placeholders();
    if (before_ != nullptr) {
      *before_ = std::move(now_);
      s_.sources[static_cast<std::size_t>(old_)] = std::move(data_);
    } else {
      s_.index_of.emplace(var_, in_);
      s_.kept.push_back(std::move(now_));
      s_.sources.push_back(std::move(data_));
    }
    result.outcome = DefinitionCheck::Outcome::accepted;
    result.replaced = before_ != nullptr;
  }

 private:
  void undo() {
    for (const std::string& placeholder : created_) s_.top.forget(placeholder);
    if (declared_) s_.top.forget(name_);
    var_->lambda = old_lambda_;
    for (Var* v : s_.top.newly_assigned()) v->assigned = false;
    s_.top.quoted_names().resize(quoted_before_);
  }
  // The fault `e` found in the definition at index `at`.
  bool refuse(int at, const CompileError& e) {
    undo();
    result.outcome = DefinitionCheck::Outcome::refused;
    result.in = at == in_ ? -1 : at;
    result.pos = e.pos;
    result.message = e.message;
    return false;
  }
  bool undecided() {
    undo();
    return false;
  }

  // The calls of its name that the other kept definitions make, in the
  // program's order.
  std::vector<Caller> callers() const {
    std::vector<Caller> others;
    if (auto calls = s_.callers.find(var_); calls != s_.callers.end()) {
      for (const Caller& c : calls->second)
        if (c.in != old_) others.push_back(c);
    }
    std::sort(others.begin(), others.end(),
              [](const Caller& a, const Caller& b) {
                return a.in != b.in ? a.in < b.in : a.seq < b.seq;
              });
    return others;
  }
  // Those of `others` made before it (`earlier`) or after it.
  bool callers_checked(const std::vector<Caller>& others, bool earlier) {
    for (const Caller& c : others) {
      if ((c.in < in_) != earlier) continue;
      try {
        check_call(c.call);
      } catch (const CompileError& e) {
        return refuse(c.in, e);
      }
    }
    return true;
  }

  // The replaced definition's calls, quoted names, choice, assignments
  // and waits taken out of the program's.
  void forget_replaced() {
    for (const Expr* call : before_->calls) {
      const Expr* fn = call->kids[0];
      if (fn->kind != Kind::ref) continue;
      if (auto it = s_.callers.find(fn->var); it != s_.callers.end()) {
        auto& list = it->second;
        list.erase(
            std::remove_if(list.begin(), list.end(),
                           [&](const Caller& c) { return c.in == old_; }),
            list.end());
      }
    }
    for (const std::string& q : before_->quoted)
      if (--s_.quoted[q] == 0) s_.quoted.erase(q);
    if (before_->choice) --s_.choosing;
    s_.acting.erase(old_);
    for (Var* v : before_->assigns) --s_.assigners[v];
    for (Var* v : before_->waits_for)
      if (!s_.defined(v)) s_.referrers[v].erase(old_);
  }
  // The new definition's put in.
  void remember() {
    for (std::size_t k = 0; k < now_.calls.size(); ++k) {
      const Expr* fn = now_.calls[k]->kids[0];
      if (fn->kind == Kind::ref && s_.top_level(fn->var))
        s_.callers[fn->var].push_back(Caller{in_, k, now_.calls[k]});
    }
    for (const std::string& q : now_.quoted) ++s_.quoted[q];
    if (now_.choice) ++s_.choosing;
    if (now_.acts) s_.acting.insert(in_);
    for (Var* v : now_.assigns) ++s_.assigners[v];
    for (Var* v : now_.waits_for) s_.referrers[v].insert(in_);
    s_.referrers.erase(var_);
  }
  // A name that no kept definition uses any more stands for nothing.
  void forget_unused_placeholders() {
    for (Var* v : before_->waits_for) {
      if (s_.defined(v) || !s_.referrers[v].empty()) continue;
      s_.referrers.erase(v);
      s_.callers.erase(v);
      if (s_.top.find(v->name) == v) s_.top.forget(v->name);
    }
  }

  State& s_;
  std::vector<Datum> data_;  // the definition read
  std::string name_;
  Var* var_ = nullptr;
  bool declared_ = false;   // its name is new
  int old_ = -1;            // the index of the definition it replaces
  int in_ = 0;              // its index in the program
  Kept* before_ = nullptr;  // the definition it replaces
  Expr* old_lambda_ = nullptr;
  std::vector<std::string> created_;  // names that stand for ones not defined
  std::size_t quoted_before_ = 0;
  Expr* init_ = nullptr;  // its value
  Uses uses_;
  Kept now_;  // what it brings
};

DefinitionChecker::DefinitionChecker() : state_(std::make_unique<State>()) {}

DefinitionChecker::~DefinitionChecker() = default;

int DefinitionChecker::count() const {
  return static_cast<int>(state_->kept.size());
}

bool DefinitionChecker::waiting() const {
  return std::any_of(state_->referrers.begin(), state_->referrers.end(),
                     [](const auto& named) { return !named.second.empty(); });
}

std::vector<int> DefinitionChecker::reached_by(std::string_view expression) {
  State& s = *state_;
  std::vector<Datum> data;
  try {
    data = read_source(expression);
  } catch (const CompileError&) {
    return {};
  }
  if (data.size() != 1) return {};
  // Expanded as the value of a definition that declares nothing.
  Datum form;
  form.pos = data[0].pos;
  for (const char* word : {"define", "session-expression"}) {
    Datum symbol;
    symbol.kind = Datum::Kind::symbol;
    symbol.name = word;
    symbol.pos = data[0].pos;
    form.items.push_back(std::move(symbol));
  }
  form.items.push_back(std::move(data[0]));
  // What the expansion changes goes when it ends, however it ends: the
  // names that stood for ones not defined, the marks of assignment, the
  // quoted names.
  struct Undo {
    explicit Undo(TopLevel& t)
        : top(t), quoted_before(t.quoted_names().size()) {}
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    TopLevel& top;
    std::size_t quoted_before;
    std::vector<std::string> created;
    ~Undo() {
      for (const std::string& name : created) top.forget(name);
      for (Var* v : top.newly_assigned()) v->assigned = false;
      top.newly_assigned().clear();
      top.referenced().clear();
      top.quoted_names().resize(quoted_before);
    }
  } undo(s.top);
  s.top.newly_assigned().clear();
  std::set<int> reached;
  std::vector<int> roots;
  for (;;) {
    s.top.referenced().clear();
    try {
      s.top.expand_value(form);
    } catch (const CompileError& e) {
      const std::string& missing = e.name;
      if (e.kind == CompileError::Kind::unbound_variable && !missing.empty() &&
          s.top.find(missing) == nullptr && !s.top.shadows(missing)) {
        // The compile names it; the expansion goes on past it.
        s.top.declare(s.arena, missing, Pos{});
        undo.created.push_back(missing);
        s.top.quoted_names().resize(undo.quoted_before);
        continue;
      }
      // A fault of the expression's own, which the compile reports
      // whatever definitions it holds.
      s.top.referenced().clear();
    }
    break;
  }
  for (const Var* v : s.top.referenced()) {
    if (!s.top_level(v)) continue;
    const auto it = s.index_of.find(v);
    if (it != s.index_of.end() && reached.insert(it->second).second)
      roots.push_back(it->second);
  }

  s.add_used(std::move(roots), reached);
  // A value that may act on what the program reaches runs before it, as
  // it would in the whole program.
  for (bool more = true; more;) {
    more = false;
    for (const int k : s.acting) {
      if (reached.count(k) != 0 || !s.uses_any(k, reached)) continue;
      reached.insert(k);
      s.add_used({k}, reached);
      more = true;
    }
  }
  return {reached.begin(), reached.end()};
}

DefinitionCheck DefinitionChecker::add(std::string_view text) {
  State::Trial trial(*state_);
  if (!trial.read(text) || !trial.declare()) return trial.result;
  trial.place();
  if (!trial.expand() || !trial.assignments_kept() || !trial.calls_checked() ||
      !trial.names_fit())
    return trial.result;
  trial.list_pending();
  trial.keep();
  return trial.result;
}

}  // namespace secdr::lisp
