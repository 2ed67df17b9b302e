// The built-in procedures that direct calls turn into the machine's own
// operations, and the maker of core nodes that expansion shares.
#include "lisp/builtins.h"

#include <cstddef>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace secdr::lisp {

using Kind = Expr::Kind;

Expr* CoreMaker::constant(const Datum& d) {
  Expr* e = make(Kind::constant, d.pos);
  e->datum = d;
  return e;
}

// The datum keeps its default kind and takes just a position; that default is what stands for nil.
Expr* CoreMaker::nil_at(Pos pos) {
  Datum d;
  d.pos = pos;
  return constant(d);
}

Expr* CoreMaker::int_at(Pos pos, int v) {
  Datum d;
  d.kind = Datum::Kind::integer;
  d.value = v;
  d.pos = pos;
  return constant(d);
}

Expr* CoreMaker::prim(Prim p, Pos pos, Args kids, int first) {
  Expr* e = make(Kind::prim, pos);
  e->prim = p;
  e->kids = std::move(kids);
  e->first = first;
  return e;
}

// The path lists the letters in the order they are applied, the reverse of the order in the name:
// cdar has the path "ad", car first and then cdr.
Expr* CoreMaker::cxr(Pos pos, Expr* x, std::string path) {
  Expr* e = prim(Prim::cxr, pos, {x});
  e->path = std::move(path);
  return e;
}

Expr* CoreMaker::ref(Var* v, Pos pos) {
  Expr* e = make(Kind::ref, pos);
  e->var = v;
  return e;
}

// The procedure is kids[0] and the arguments start at kids[1], so a call has kids.size() - 1
// arguments; the passes below count on this layout.
Expr* CoreMaker::call(Expr* fn, Args args, Pos pos) {
  Expr* e = make(Kind::call, pos);
  e->kids.push_back(fn);
  e->kids.insert(e->kids.end(), args.begin(), args.end());
  return e;
}

Expr* CoreMaker::if_(Pos pos, Expr* c, Expr* a, Expr* b) {
  Expr* e = make(Kind::if_, pos);
  e->kids = {c, a, b};
  return e;
}

// The parameters are made before `body` runs, because the callback builds references to them. It
// gets the node's own vector, not a copy.
Expr* CoreMaker::lambda(Pos pos, std::size_t n,
                        const std::function<Expr*(std::vector<Var*>&)>& body) {
  Expr* e = make(Kind::lambda, pos);
  for (std::size_t i = 0; i < n; ++i)
    e->params.push_back(arena_.var("%a", pos));
  e->kids.push_back(body(e->params));
  return e;
}

// Binds the arguments by calling a lambda on the spot, so that `body` can mention a value several
// times while its expression is evaluated once. The arguments are moved in the last step, after
// their number has been read.
Expr* CoreMaker::with_temporaries(
    Pos pos, Args args, const std::function<Expr*(std::vector<Var*>&)>& body) {
  Expr* lambda = make(Kind::lambda, pos);
  for (std::size_t i = 0; i < args.size(); ++i)
    lambda->params.push_back(arena_.var("%t", pos));
  lambda->kids.push_back(body(lambda->params));
  return call(lambda, std::move(args), pos);
}

// The rewrites keep the order of evaluation: the arguments from the last to
// the first. A prim's kids are in the order the machine pushes them, and
// `first` names the kid that runs first when that is not kids[0].
std::map<std::string, Builtin> builtin_table(CoreMaker& m) {
  // The rewrites hold `m` by reference, so the CoreMaker must outlive the table. Values local to
  // this function, such as `path`, `two` and `library_call`, are captured by copy because the
  // rewrites run after it has returned.
  std::map<std::string, Builtin> b;
  auto unary = [&](Prim p) {
    return Builtin{
        1, 1, [&m, p](Pos pos, Args& a) { return m.prim(p, pos, {a[0]}); }};
  };
  // c[ad]r of one to four letters.
  for (int len = 1; len <= 4; ++len) {
    // The bits of the counter choose the letters, from the lowest up. With len 2 and bits 1 the
    // letters are "da", which gives the name cdar and the path "ad".
    for (int bits = 0; bits < (1 << len); ++bits) {
      std::string letters;
      for (int i = 0; i < len; ++i) letters += (bits >> i) & 1 ? 'd' : 'a';
      const std::string path(letters.rbegin(), letters.rend());
      std::string name = "c";
      name += letters;
      name += 'r';
      b[name] = Builtin{1, 1, [&m, path](Pos pos, Args& a) {
                          return m.cxr(pos, a[0], path);
                        }};
    }
  }
  // The machine wants the cdr pushed before the car, which is also the order of evaluation, last
  // argument first, so `first` can be left out.
  b["cons"] = {2, 2, [&m](Pos pos, Args& a) {
                 return m.prim(Prim::cons, pos, {a[1], a[0]});
               }};
  // Built from the end, so (list 1 2) becomes cons of (cons of nil and 2) and 1, in pushing order.
  // The inner node is kids[0] and runs first, which keeps the arguments going from last to first.
  // Without arguments the result is nil.
  b["list"] = {0, -1, [&m](Pos pos, Args& a) {
                 Expr* acc = m.nil_at(pos);
                 for (auto it = a.rbegin(); it != a.rend(); ++it)
                   acc = m.prim(Prim::cons, pos, {acc, *it});
                 return acc;
               }};
  // Nests from the last argument: (+ 1 2 3) adds 3 and 2, then 1. No argument gives the unit, and
  // a single one is returned as it stands, without an instruction.
  auto fold = [&m](Prim p, int unit) {
    return Builtin{0, -1, [&m, p, unit](Pos pos, Args& a) {
                     if (a.empty()) return m.int_at(pos, unit);
                     Expr* acc = a.back();
                     for (auto it = a.rbegin() + 1; it != a.rend(); ++it)
                       acc = m.prim(p, pos, {acc, *it});
                     return acc;
                   }};
  };
  b["+"] = fold(Prim::add, 0);
  b["*"] = fold(Prim::mul, 1);
  // One argument is subtracted from 0. With more, the arguments after the first are summed and the
  // sum is subtracted once: (- 10 1 2) becomes 10 - (2 + 1), or 7. The loop stops short of a[0],
  // and `first` is 1 so that the sum runs before a[0] although a[0] is the kid pushed first.
  b["-"] = {1, -1, [&m](Pos pos, Args& a) {
              if (a.size() == 1)
                return m.prim(Prim::sub, pos, {m.int_at(pos, 0), a[0]});
              Expr* rest = a.back();
              for (auto it = a.rbegin() + 1; it + 1 != a.rend(); ++it)
                rest = m.prim(Prim::add, pos, {rest, *it});
              return m.prim(Prim::sub, pos, {a[0], rest}, 1);
            }};
  b["quotient"] = {2, 2, [&m](Pos pos, Args& a) {
                     return m.prim(Prim::div, pos, {a[0], a[1]}, 1);
                   }};
  // The node carries the library's remainder in `var` because the analysis marks that definition
  // as reached when either operand is not trivial. Without it the library procedure would not be
  // found from here.
  b["remainder"] = {2, 2, [&m](Pos pos, Args& a) {
                      Expr* e = m.prim(Prim::remainder, pos, {a[0], a[1]}, 1);
                      e->var = m.library_var("remainder");
                      return e;
                    }};
  // Comparisons of two operands are one instruction; of more, the operands
  // are held in temporaries and compared pairwise.
  auto compare = [&m](std::function<Expr*(Pos, Expr*, Expr*)> two) {
    return Builtin{
        2, -1, [&m, two](Pos pos, Args& a) {
          if (a.size() == 2) return two(pos, a[0], a[1]);
          return m.with_temporaries(pos, a, [&](std::vector<Var*>& t) {
            Expr* acc =
                two(pos, m.ref(t[t.size() - 2], pos), m.ref(t.back(), pos));
            for (std::size_t i = t.size() - 2; i-- > 0;)
              acc = m.if_(pos, two(pos, m.ref(t[i], pos), m.ref(t[i + 1], pos)),
                          acc, m.nil_at(pos));
            return acc;
          });
        }};
  };
  b["="] = compare([&m](Pos pos, Expr* x, Expr* y) {
    return m.prim(Prim::eq, pos, {x, y}, 1);
  });
  b["<"] = compare([&m](Pos pos, Expr* x, Expr* y) {
    return m.prim(Prim::lt, pos, {x, y}, 1);
  });
  // The operands change places, as x > y is y < x. Here y is kids[0] and runs first, so the last
  // argument still goes before the first.
  b[">"] = compare([&m](Pos pos, Expr* x, Expr* y) {
    return m.prim(Prim::lt, pos, {y, x}, 0);
  });
  // There is no instruction for this, so x <= y is computed as the negation of y < x; >= below
  // negates x < y in the same way.
  b["<="] = compare([&m](Pos pos, Expr* x, Expr* y) {
    return m.prim(Prim::nada, pos, {m.prim(Prim::lt, pos, {y, x}, 0)});
  });
  b[">="] = compare([&m](Pos pos, Expr* x, Expr* y) {
    return m.prim(Prim::nada, pos, {m.prim(Prim::lt, pos, {x, y}, 1)});
  });
  b["eq?"] = {2, 2, [&m](Pos pos, Args& a) {
                return m.prim(Prim::eq, pos, {a[0], a[1]}, 1);
              }};
  b["equal?"] = b["eq?"];
  // One operand here is a constant, which has no effects, so the order of evaluation does not
  // matter and `first` is not given; positive? and negative? rely on the same.
  b["zero?"] = {1, 1, [&m](Pos pos, Args& a) {
                  return m.prim(Prim::eq, pos, {a[0], m.int_at(pos, 0)});
                }};
  b["positive?"] = {1, 1, [&m](Pos pos, Args& a) {
                      return m.prim(Prim::lt, pos, {m.int_at(pos, 0), a[0]});
                    }};
  b["negative?"] = {1, 1, [&m](Pos pos, Args& a) {
                      return m.prim(Prim::lt, pos, {a[0], m.int_at(pos, 0)});
                    }};
  // One test serves all three names, since nil is both the false value and the empty list.
  b["not"] = unary(Prim::nada);
  b["null?"] = unary(Prim::nada);
  b["stream-null?"] = unary(Prim::nada);
  b["pair?"] = unary(Prim::pair);
  b["atom?"] = unary(Prim::atom);
  b["number?"] = unary(Prim::number);
  b["symbol?"] = unary(Prim::symbol);
  b["force"] = unary(Prim::force);
  b["stream-car"] = {1, 1, [&m](Pos pos, Args& a) {
                       return m.cxr(pos, a[0], std::string(1, 'a'));
                     }};
  // The cdr of a stream cell is a delayed value, so it is forced after it has been fetched.
  b["stream-cdr"] = {1, 1, [&m](Pos pos, Args& a) {
                       return m.prim(Prim::force, pos,
                                     {m.cxr(pos, a[0], std::string(1, 'd'))});
                     }};
  b["set-car!"] = {2, 2, [&m](Pos pos, Args& a) {
                     return m.prim(Prim::set_car, pos, {a[1], a[0]});
                   }};
  b["break"] = {2, 2, [&m](Pos pos, Args& a) {
                  return m.prim(Prim::brk, pos, {a[1], a[0]});
                }};
  b["fail"] = {0, 0,
               [&m](Pos pos, Args&) { return m.prim(Prim::fail, pos, {}); }};
  b["require"] = unary(Prim::require);
  auto library_call = [&m](const char* name) {
    return [&m, name](Pos pos, Expr* x, Expr* y) {
      return m.call(m.ref(m.library_var(name), pos), {x, y}, pos);
    };
  };
  // Nests to the right: (append a b c) becomes %append2 of a and (%append2 of b and c). One
  // argument is returned unchanged, and none gives nil.
  b["append"] = {0, -1, [&m, library_call](Pos pos, Args& a) {
                   if (a.empty()) return m.nil_at(pos);
                   Expr* acc = a.back();
                   for (auto it = a.rbegin() + 1; it != a.rend(); ++it)
                     acc = library_call("%append2")(pos, *it, acc);
                   return acc;
                 }};
  // Nests to the left: (min a b c) becomes %min2 of (%min2 of a and b) and c. As call arguments
  // run from the last, c is still evaluated before b and b before a. At least one argument is
  // needed, which the minimum of 1 states.
  auto extreme = [library_call](const char* name) {
    return Builtin{1, -1, [library_call, name](Pos, Args& a) {
                     Expr* acc = a[0];
                     for (std::size_t i = 1; i < a.size(); ++i)
                       acc = library_call(name)(a[i]->pos, acc, a[i]);
                     return acc;
                   }};
  };
  b["min"] = extreme("%min2");
  b["max"] = extreme("%max2");
  b["iota"] = {1, 3, [&m](Pos pos, Args& a) {
                 if (a.size() == 1) {
                   // 0, 1, ..., n - 1. A count that is not a number fails
                   // in the $add, as the library's iota fails on it.
                   Expr* n = a[0];
                   if (n->kind != Kind::constant ||
                       n->datum.kind != Datum::Kind::integer)
                     n = m.prim(Prim::add, pos, {n, m.int_at(pos, 0)});
                   return m.call(m.ref(m.library_var("%iota-to"), pos),
                                 {m.int_at(pos, 0), n}, pos);
                 }
                 // A missing step is filled in as 1, so (iota 5 2) calls %iota with 5, 2 and 1.
                 // The list is copied so that the caller's arguments stay as they were.
                 Args args = a;
                 if (args.size() < 2) args.push_back(m.int_at(pos, 0));
                 if (args.size() < 3) args.push_back(m.int_at(pos, 1));
                 return m.call(m.ref(m.library_var("%iota"), pos), args, pos);
               }};
  return b;
}

namespace {

// The number of arguments each parameter is called with: kUnseen while no
// call or hand-on of it is known, kUnknown when it escapes or is called
// with different numbers.
constexpr int kUnseen = -2;
constexpr int kUnknown = -1;

// Finds how many arguments each parameter is called with, by walking the program and the whole
// library. What is known of a variable moves one way, from kUnseen to a number to kUnknown, so it
// changes at most twice and the repeated walks come to an end.
class ArityOfParameters {
 public:
  explicit ArityOfParameters(Program& program) {
    for (Expr* init : program.inits) roots_.push_back(init);
    for (Var* v : program.library_defs)
      if (v->init != nullptr) roots_.push_back(v->init);
  }

  const std::vector<Expr*>& roots() const { return roots_; }

  // Walks the program until no parameter's number changes: a parameter
  // handed on to another one takes that one's number, which a later walk
  // may have found.
  void run() {
    // Example: f hands its parameter g on to h, whose parameter k is called with one argument. If
    // f is walked before h, g learns nothing in the first walk and gets 1 in the second.
    do {
      changed_ = false;
      std::vector<const Expr*> work(roots_.begin(), roots_.end());
      while (!work.empty()) {
        const Expr* e = work.back();
        work.pop_back();
        visit(e, work);
      }
    } while (changed_);
  }

  int arity(const Var* v) const {
    const auto it = arity_.find(v);
    return it == arity_.end() ? kUnseen : it->second;
  }

  // The lambda a call's procedure is known to be, or null.
  static const Expr* callee(const Expr* call) {
    // An assigned variable may hold another procedure by the time of the call, so its lambda is
    // not used. A call with the wrong number of arguments gives null too, since callers index
    // params by argument position.
    const Expr* fn = call->kids[0];
    const Expr* lambda = nullptr;
    if (fn->kind == Expr::Kind::lambda) lambda = fn;
    if (fn->kind == Expr::Kind::ref && !fn->var->assigned)
      lambda = fn->var->lambda;
    if (lambda == nullptr || lambda->params.size() + 1 != call->kids.size())
      return nullptr;
    // A whole_frame parameter does not stand for one argument, so arguments and parameters cannot
    // be paired.
    for (const Var* p : lambda->params)
      if (p->whole_frame) return nullptr;
    return lambda;
  }

 private:
  // Joins a new finding to what is known. An unseen variable that meets 1 becomes 1, another 1
  // changes nothing, and a 2 makes it kUnknown for good. A kUnseen finding carries no news and is
  // dropped.
  void meet(const Var* v, int n) {
    if (n == kUnseen) return;
    int& a = arity_.try_emplace(v, kUnseen).first->second;
    const int next = a == kUnseen ? n : (a == n ? a : kUnknown);
    if (next != a) {
      a = next;
      changed_ = true;
    }
  }

  void visit(const Expr* e, std::vector<const Expr*>& work) {
    // References that head a call or are passed as arguments are dealt with below without being
    // pushed. One that arrives here is used in some other way, as a result or a stored value, so
    // the variable escapes.
    if (e->kind == Kind::ref) {
      meet(e->var, kUnknown);
      return;
    }
    if (e->kind == Kind::set) meet(e->var, kUnknown);
    if (e->kind != Kind::call) {
      for (const Expr* k : e->kids) work.push_back(k);
      return;
    }
    const Expr* fn = e->kids[0];
    // The head is not pushed when it is a reference, because the walk would then take it for an
    // escape and lose the number.
    if (fn->kind == Kind::ref)
      meet(fn->var,
           fn->var->assigned ? kUnknown : static_cast<int>(e->kids.size()) - 1);
    else
      work.push_back(fn);
    const Expr* lambda = callee(e);
    for (std::size_t i = 1; i < e->kids.size(); ++i) {
      const Expr* a = e->kids[i];
      if (a->kind != Kind::ref) {
        work.push_back(a);
        continue;
      }
      // An argument takes the number of the parameter it lands in, if the procedure is known. That
      // number may still be kUnseen, which is why the walks are repeated.
      meet(a->var, lambda == nullptr || a->var->assigned
                       ? kUnknown
                       : arity(lambda->params[i - 1]));
    }
  }

  std::vector<Expr*> roots_;
  std::unordered_map<const Var*, int> arity_;
  bool changed_ = false;
};

}  // namespace

// Copies of known procedures, each for one procedure of the library passed
// to one of its parameters: the copy takes the other parameters, calls the
// passed procedure where the parameter was called (so a built-in becomes
// its instructions) and calls itself where the procedure called itself
// with the parameter unchanged. (map car l) walks l with one argument and
// no call of car's procedure for each element.
class Specializer {
 public:
  Specializer(Program& program, CoreMaker& maker,
              const std::map<std::string, Builtin>& builtins)
      : program_(program), maker_(maker), builtins_(builtins) {}

  // The copy of `callee` (a known procedure's variable) for `passed` (a
  // library procedure's variable) at parameter `index`, or null when the
  // parameter is used otherwise.
  Var* copy_for(Var* callee, std::size_t index, Var* passed, int arity) {
    // The arity needs no place in the key: it belongs to the parameter at `index`, and the numbers
    // are settled before the first copy is asked for.
    const auto key = std::make_tuple(callee, index, passed);
    if (const auto it = made_.find(key); it != made_.end()) return it->second;
    const Expr* lambda = callee->lambda;
    const Var* p = lambda->params[index];
    // Small first: the walks below recurse along the body's nesting.
    if (size(lambda->kids[0]) > kMaxSize ||
        !only_called(lambda->kids[0], callee, index, p, arity)) {
      // The refusal is stored as well, so later calls of the same kind do not walk the body again.
      made_[key] = nullptr;
      return nullptr;
    }
    // The variable has to exist before the body is cloned, because recursive calls inside the body
    // are pointed at it.
    Var* v = maker_.arena().var(callee->name, callee->pos);
    v->library = callee->library;
    made_[key] = v;
    Expr* copy = maker_.make(Expr::Kind::lambda, lambda->pos);
    // The new parameters are entered in renamed_ before the body is cloned, so that references in
    // it find them. The parameter at `index` gets no successor; only_called has made sure that
    // clone replaces or drops its every use.
    for (std::size_t i = 0; i < lambda->params.size(); ++i) {
      if (i == index) continue;
      copy->params.push_back(fresh(lambda->params[i]));
    }
    Site site{callee, index, p, passed, v};
    copy->kids.push_back(clone(lambda->kids[0], site));
    v->lambda = copy;
    v->init = copy;
    // A library copy is listed with the library, to be reached by the analysis like its original.
    // A program copy goes into defs and inits together, as the two lists are parallel.
    if (v->library) {
      program_.library_defs.push_back(v);
    } else {
      program_.defs.push_back(v);
      program_.inits.push_back(copy);
    }
    return v;
  }

 private:
  // Bodies of up to 200 nodes are copied; size stops counting at 201, which is enough to refuse.
  static constexpr int kMaxSize = 200;

  struct Site {
    const Var* callee;
    std::size_t index;
    const Var* param;
    Var* passed;
    Var* copy;
  };

  // The nodes of `e`, counted up to one more than kMaxSize; a walk of its
  // own, as the tree may nest deeper than the stack allows until the
  // analysis refuses it.
  static int size(const Expr* e) {
    int n = 0;
    std::vector<const Expr*> work{e};
    while (!work.empty() && n <= kMaxSize) {
      const Expr* x = work.back();
      work.pop_back();
      ++n;
      for (const Expr* k : x->kids) work.push_back(k);
    }
    return n;
  }

  // Whether `p` is only called with `arity` arguments, or handed on
  // unchanged at its own place to the procedure itself.
  static bool only_called(const Expr* e, const Var* callee, std::size_t index,
                          const Var* p, int arity) {
    // Reached for a bare use of the parameter, such as returning it or assigning to it. Uses
    // directly within a call are judged by the loop below before any recursion.
    if ((e->kind == Kind::ref || e->kind == Kind::set) && e->var == p)
      return false;
    for (std::size_t i = 0; i < e->kids.size(); ++i) {
      const Expr* k = e->kids[i];
      if (e->kind == Kind::call && k->kind == Kind::ref && k->var == p) {
        if (i == 0 && static_cast<int>(e->kids.size()) - 1 == arity) continue;
        // The place in kids is index + 1 because kids[0] is the procedure. The full argument count
        // is required, since the copy's call drops exactly this one argument.
        if (i == index + 1 && e->kids[0]->kind == Kind::ref &&
            e->kids[0]->var == callee &&
            e->kids.size() == callee->lambda->params.size() + 1)
          continue;
        return false;
      }
      if (!only_called(k, callee, index, p, arity)) return false;
    }
    return true;
  }

  // The lambda link is left out on purpose of the copied flags: it would point into the original
  // body. clone sets it again where the value is known.
  Var* fresh(const Var* old) {
    Var* v = maker_.arena().var(old->name, old->pos);
    v->whole_frame = old->whole_frame;
    v->assigned = old->assigned;
    renamed_[old] = v;
    return v;
  }

  // Variables bound outside the copy, such as top-level and library definitions, have no entry and
  // stay shared with the original.
  Var* renamed(Var* v) const {
    const auto it = renamed_.find(v);
    return it == renamed_.end() ? v : it->second;
  }

  Expr* clone(const Expr* e, const Site& site) {
    if (e->kind == Kind::call && e->kids[0]->kind == Kind::ref) {
      const Var* head = e->kids[0]->var;
      // A built-in's rewrite replaces the call itself: with car passed, (f x) becomes the cxr node
      // for car of x. The number of arguments suits the rewrite because only_called held these
      // calls to the arity that the pass had checked against the built-in's limits.
      if (head == site.param) {
        Args args;
        for (std::size_t i = 1; i < e->kids.size(); ++i)
          args.push_back(clone(e->kids[i], site));
        const auto b = builtins_.find(site.passed->name);
        if (b != builtins_.end()) return b->second.rewrite(e->pos, args);
        return maker_.call(maker_.ref(site.passed, e->kids[0]->pos), args,
                           e->pos);
      }
      // A recursive call that hands the parameter on goes to the copy without that argument. One
      // that passes something else there is cloned as an ordinary call and still goes to the
      // original procedure.
      if (head == site.callee && e->kids.size() > site.index + 1 &&
          e->kids[site.index + 1]->kind == Kind::ref &&
          e->kids[site.index + 1]->var == site.param) {
        Args args;
        for (std::size_t i = 1; i < e->kids.size(); ++i)
          if (i != site.index + 1) args.push_back(clone(e->kids[i], site));
        return maker_.call(maker_.ref(site.copy, e->kids[0]->pos), args,
                           e->pos);
      }
    }
    Expr* c = maker_.make(e->kind, e->pos);
    c->datum = e->datum;
    c->permanent = e->permanent;
    c->prim = e->prim;
    c->path = e->path;
    c->first = e->first;
    // Binders are renamed before the kids are cloned, so that references below them resolve to the
    // new variables.
    for (const Var* p : e->params) c->params.push_back(fresh(p));
    for (const Var* v : e->vars) c->vars.push_back(fresh(v));
    for (const Expr* k : e->kids) c->kids.push_back(clone(k, site));
    c->var = e->var != nullptr ? renamed(e->var) : nullptr;
    // A known procedure of the copy: a let's lambda, a letrec's values.
    if (c->kind == Kind::call && c->kids[0]->kind == Kind::lambda)
      for (std::size_t i = 1; i < c->kids.size(); ++i)
        if (c->kids[i]->kind == Kind::lambda && i <= c->kids[0]->params.size())
          c->kids[0]->params[i - 1]->lambda = c->kids[i];
    // A letrec's values come first in kids, in the order of its vars, with the body after them.
    if (c->kind == Kind::letrec)
      for (std::size_t i = 0; i < c->vars.size(); ++i)
        if (c->kids[i]->kind == Kind::lambda) c->vars[i]->lambda = c->kids[i];
    return c;
  }

  Program& program_;
  CoreMaker& maker_;
  const std::map<std::string, Builtin>& builtins_;
  std::map<std::tuple<const Var*, std::size_t, const Var*>, Var*> made_;
  // Entries are overwritten when the same procedure is cloned again for another passed procedure,
  // so each copy refers to its own variables.
  std::unordered_map<const Var*, Var*> renamed_;
};

void pass_builtins_by_arity(Program& program, CoreMaker& maker,
                            const std::map<std::string, Builtin>& builtins) {
  // The numbers are taken from the program before any rewriting and are not updated afterwards.
  // The walk below covers the same roots, so the bodies of copies are not visited.
  ArityOfParameters arities(program);
  arities.run();
  Specializer specializer(program, maker, builtins);
  std::vector<Expr*> work(arities.roots().begin(), arities.roots().end());
  while (!work.empty()) {
    Expr* e = work.back();
    work.pop_back();
    for (Expr* k : e->kids) work.push_back(k);
    if (e->kind != Kind::call) continue;
    // Without a known procedure there is no parameter to look a number up for, and the arguments
    // stay as they are.
    const Expr* lambda = ArityOfParameters::callee(e);
    if (lambda == nullptr) continue;
    // A library procedure passed to a known procedure of the program's or
    // the library's: the call goes to a copy made for it.
    for (std::size_t i = 1; e->kids[0]->kind == Kind::ref && i < e->kids.size();
         ++i) {
      const Expr* a = e->kids[i];
      if (a->kind != Kind::ref || !a->var->library || a->var->lambda == nullptr)
        continue;
      // A negative number means that the parameter is not seen called, escapes, or is called in
      // different ways; no one shape would suit it.
      const int n = arities.arity(lambda->params[i - 1]);
      if (n < 0) continue;
      const auto b = builtins.find(a->var->name);
      const std::vector<Var*>& own = a->var->lambda->params;
      // A built-in is judged by its limits, where a negative maximum means no upper limit. Another
      // library procedure must have exactly n ordinary parameters.
      const bool takes =
          b != builtins.end()
              ? n >= b->second.min_args &&
                    (b->second.max_args < 0 || n <= b->second.max_args)
              : !own.empty() && !own[0]->whole_frame &&
                    static_cast<int>(own.size()) == n;
      if (!takes) continue;
      Var* copy = specializer.copy_for(e->kids[0]->var, i - 1, a->var, n);
      if (copy == nullptr) continue;
      e->kids[0] = maker.ref(copy, e->kids[0]->pos);
      e->kids.erase(e->kids.begin() + static_cast<std::ptrdiff_t>(i));
      // The argument and its parameter are both gone, so positions still match, and --i makes the
      // loop look at the argument that moved into this place. The copy's parameters are new
      // variables without a recorded number, so the call's remaining arguments are left alone.
      lambda = copy->lambda;
      --i;
    }
    for (std::size_t i = 1; i < e->kids.size(); ++i) {
      Expr*& a = e->kids[i];
      if (a->kind != Kind::ref || !a->var->library || a->var->lambda == nullptr)
        continue;
      const std::vector<Var*>& own = a->var->lambda->params;
      // Procedures with ordinary parameters can be passed as they are. Those that take the whole
      // frame are replaced by a lambda of exactly n parameters: + passed where two arguments are
      // given becomes a lambda around one add.
      if (own.empty() || !own[0]->whole_frame) continue;
      const auto b = builtins.find(a->var->name);
      const int n = arities.arity(lambda->params[i - 1]);
      if (b == builtins.end() || n < 0 || n < b->second.min_args ||
          (b->second.max_args >= 0 && n > b->second.max_args))
        continue;
      const Pos pos = a->pos;
      const Builtin& builtin = b->second;
      Expr* made = maker.lambda(pos, static_cast<std::size_t>(n),
                                [&](std::vector<Var*>& params) {
                                  Args args;
                                  for (Var* p : params)
                                    args.push_back(maker.ref(p, pos));
                                  return builtin.rewrite(pos, args);
                                });
      // A lambda that only calls a procedure with its own parameters in
      // order is that procedure (min of two is %min2).
      Expr* body = made->kids[0];
      // The test needs the same count and the same order; a body that swaps or repeats parameters
      // keeps its lambda.
      bool same = body->kind == Kind::call &&
                  body->kids[0]->kind == Kind::ref &&
                  body->kids.size() == made->params.size() + 1;
      for (std::size_t j = 0; same && j < made->params.size(); ++j)
        same = body->kids[j + 1]->kind == Kind::ref &&
               body->kids[j + 1]->var == made->params[j];
      a = same ? body->kids[0] : made;
    }
  }
}

}  // namespace secdr::lisp
