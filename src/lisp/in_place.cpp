// A walk over the code the generator will compile, site by site: each
// definition's value and each library procedure reached at the root, then
// the body of each procedure compiled in place in the site it makes.
#include "lisp/in_place.h"

#include <map>
#include <utility>
#include <vector>

namespace secdr::lisp {

namespace {

using Kind = Expr::Kind;

// How deep procedures compiled in place nest, and the most nodes of a
// procedure's body compiled in place.
constexpr std::size_t kInlineDepth = 3;
constexpr int kInlineSize = 30;
// The most nodes of an if's branch whose code may stand twice.
constexpr int kCopiedBranch = 10;

// Nodes of `e`, counted up to `limit`.
int size_of(const Expr* e, int limit) {
  int n = 0;
  std::vector<const Expr*> work{e};
  while (!work.empty() && n <= limit) {
    const Expr* x = work.back();
    work.pop_back();
    ++n;
    for (const Expr* k : x->kids) work.push_back(k);
  }
  return n;
}

bool refers_to(const Expr* e, const Var* v) {
  std::vector<const Expr*> work{e};
  while (!work.empty()) {
    const Expr* x = work.back();
    work.pop_back();
    if ((x->kind == Kind::ref || x->kind == Kind::set) && x->var == v)
      return true;
    for (const Expr* k : x->kids) work.push_back(k);
  }
  return false;
}

// How often `p` is read in `e`, and whether some read is in a lambda or a
// delay.
void count_uses(const Expr* e, const Var* p, bool inside, int& uses,
                bool& deferred) {
  if (e->kind == Kind::ref && e->var == p) {
    ++uses;
    if (inside) deferred = true;
  }
  const bool in = inside || e->kind == Kind::lambda || e->kind == Kind::delay;
  for (const Expr* k : e->kids) count_uses(k, p, in, uses, deferred);
}

// A constant, an unassigned variable, or a test of such ones: it cannot
// fail, changes and makes nothing, and gives the same value wherever it
// is found.
bool plain_test(const Expr* e) {
  switch (e->kind) {
    case Kind::constant:
      return true;
    case Kind::ref:
      return !e->var->assigned && !e->var->whole_frame;
    case Kind::prim:
      if (!traits(e->prim).test) return false;
      for (const Expr* k : e->kids)
        if (!plain_test(k)) return false;
      return true;
    default:
      return false;
  }
}

// Whether `e` can neither fail nor call: compiled in place, a procedure
// of the program made of such expressions leaves every failure's report
// and its calls as they were.
bool cannot_fail(const Expr* e) {
  switch (e->kind) {
    case Kind::constant:
    case Kind::ref:
    case Kind::if_:
    case Kind::seq:
    case Kind::amb:
    case Kind::lambda:
    case Kind::delay:
      break;
    case Kind::prim:
      if (!traits(e->prim).safe) return false;
      break;
    default:
      return false;
  }
  if (e->kind == Kind::lambda || e->kind == Kind::delay) return true;
  for (const Expr* k : e->kids)
    if (!cannot_fail(k)) return false;
  return true;
}

// A let none of whose variables needs a place in a frame: each is unused,
// so its value is found for its effects alone, or stands for a constant
// or a variable no set! changes, read where the variable is read.
bool frameless_let(const Expr* call) {
  const Expr* lambda = call->kids[0];
  if (lambda->kind != Kind::lambda ||
      lambda->params.size() + 1 != call->kids.size())
    return false;
  for (std::size_t i = 1; i < call->kids.size(); ++i) {
    const Var* p = lambda->params[i - 1];
    if (p->whole_frame || p->assigned) return false;
    int uses = 0;
    bool deferred = false;
    count_uses(lambda->kids[0], p, false, uses, deferred);
    if (uses == 0) continue;
    const Expr* a = call->kids[i];
    if (deferred) return false;
    if (a->kind == Kind::ref ? a->var->assigned : a->kind != Kind::constant)
      return false;
  }
  return true;
}

// The known procedure whose body a call may be compiled as, its parameters
// standing for the arguments: a small procedure that does not call
// itself, called with constants and variables no set! changes, which may
// be read where the parameters are read instead of once before the call.
// It saves the argument list, the closure's load, $ap and $rtn, and the
// frame in the pool.
const Var* small_callee(const Expr* call) {
  const Expr* fn = call->kids[0];
  if (fn->kind != Kind::ref || fn->var->assigned) return nullptr;
  const Var* v = fn->var;
  const Expr* lambda = v->lambda;
  if (lambda == nullptr || lambda->params.size() + 1 != call->kids.size())
    return nullptr;
  for (const Var* p : lambda->params)
    if (p->whole_frame || p->assigned) return nullptr;
  const Expr* body = lambda->kids[0];
  if (size_of(body, kInlineSize) > kInlineSize) return nullptr;
  if (refers_to(body, v)) return nullptr;
  for (std::size_t i = 1; i < call->kids.size(); ++i) {
    const Expr* a = call->kids[i];
    const Var* p = lambda->params[i - 1];
    int uses = 0;
    bool deferred = false;
    count_uses(body, p, false, uses, deferred);
    // Read later than the call, in a lambda or a delay, a variable may
    // have been given its value since (a definition's, stored in order).
    if (deferred) return nullptr;
    if (a->kind == Kind::ref) {
      if (a->var->assigned) return nullptr;
    } else if (a->kind != Kind::constant) {
      // Found where it is read, perhaps twice or not at all: only an
      // expression that cannot fail, does nothing and makes nothing new
      // may be, and only when it is small.
      if (uses > 2 || size_of(a, 4) > 4 || !plain_test(a)) return nullptr;
    }
  }
  if (!v->library && !cannot_fail(lambda->kids[0])) return nullptr;
  return v;
}

class Decisions {
 public:
  explicit Decisions(CallsInPlace& out) : out_(out) {
    out_.sites.emplace_back();
  }

  // Every node of `root` compiled at `site`, and the bodies compiled in
  // place from there.
  void walk(Expr* root, InPlaceSite* site) {
    work_.emplace_back(root, site);
    while (!work_.empty()) {
      auto [e, at] = work_.back();
      work_.pop_back();
      if (e->kind == Kind::if_) {
        for (std::size_t i = 1; i < 3; ++i)
          e->kids[i]->copyable =
              size_of(e->kids[i], kCopiedBranch) <= kCopiedBranch;
      } else if (e->kind == Kind::call) {
        if (const InPlaceSite* body = body_site(e, at))
          at->calls.emplace(e, body);
        else if (frameless_let(e))
          mark_let(e);
      }
      for (Expr* k : e->kids) work_.emplace_back(k, at);
    }
  }

  InPlaceSite* root() { return &out_.sites.front(); }

 private:
  // The site of the body `call` is compiled as at `at`, or null: no
  // procedure is compiled in place inside itself, nor deeper than
  // kInlineDepth. Two calls of one procedure at one site share a site.
  InPlaceSite* body_site(const Expr* call, InPlaceSite* at) {
    const Var* v = small_callee(call);
    if (v == nullptr || at->depth >= kInlineDepth) return nullptr;
    for (const InPlaceSite* s = at; s != nullptr; s = s->around)
      if (s->callee == v) return nullptr;
    InPlaceSite*& body = bodies_[{at, v}];
    if (body == nullptr) {
      out_.sites.emplace_back();
      body = &out_.sites.back();
      body->callee = v;
      body->around = at;
      body->depth = at->depth + 1;
      work_.emplace_back(v->lambda->kids[0], body);
    }
    return body;
  }

  // The let's variables that are read stand for their values there.
  static void mark_let(Expr* call) {
    call->frameless = true;
    const Expr* lambda = call->kids[0];
    for (Var* p : lambda->params)
      p->read_in_place = refers_to(lambda->kids[0], p);
  }

  CallsInPlace& out_;
  std::map<std::pair<const InPlaceSite*, const Var*>, InPlaceSite*> bodies_;
  std::vector<std::pair<Expr*, InPlaceSite*>> work_;
};

}  // namespace

CallsInPlace decide_calls_in_place(Program& program) {
  CallsInPlace out;
  Decisions decisions(out);
  for (Var* v : program.library_defs)
    if (v->reached) decisions.walk(v->init, decisions.root());
  for (Expr* init : program.inits) decisions.walk(init, decisions.root());
  return out;
}

}  // namespace secdr::lisp
