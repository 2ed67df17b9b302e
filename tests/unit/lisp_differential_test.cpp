// A differential check of the compiler: random programs of the language
// with amb, all-of, set! and permanent-set! of two variables defined at
// top level, value definitions (internal, letrec and top level) whose
// values may choose, and quoted constants of every kind (nested and dotted
// lists, symbols, (), #t, numbers on both sides of 16 and 32 bits), are
// compiled and run on the machine, and evaluated by a direct evaluator
// written here (success and failure continuations for amb, a failure
// continuation that puts the old value back for set!); both must give the
// same result. Some programs make no choice at all, so all-of is the only
// thing that backtracks. The programs come from a fixed seed and are small,
// so the check is deterministic and bounded.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/lisp_run.h"

namespace secdr::test {

namespace {

// ---- the programs

struct Node {
  // "int", "var", "call", "lambda", "quote" (kids[0] a datum), a form's
  // name, or a quoted datum: "d-int", "d-symbol", "d-nil" (name "()" or
  // "#f"), "d-true", "d-list" (kids, the last the dotted tail when value
  // is 1).
  std::string op;
  std::int32_t value = 0;
  std::string name;
  std::vector<std::string> params;
  // For let, defs and letrec there is one kid more than there are params: kids[i] is the value of
  // params[i] and the last kid is the body. A lambda has its body in kids[0].
  std::vector<Node> kids;
};

std::string datum_text(const Node& d) {
  if (d.op == "d-int") return std::to_string(d.value);
  if (d.op == "d-symbol" || d.op == "d-nil") return d.name;
  if (d.op == "d-true") return "#t";
  std::string s = "(";
  for (std::size_t i = 0; i < d.kids.size(); ++i) {
    // A value of 1 puts the dot before the last kid only, so kids 1, 2, 3 print as "(1 2 . 3)";
    // with value 0 they print as "(1 2 3)". No kids at all gives "()".
    if (i > 0) s += d.value == 1 && i + 1 == d.kids.size() ? " . " : " ";
    s += datum_text(d.kids[i]);
  }
  return s + ")";
}

std::string text(const Node& n) {
  if (n.op == "int") return std::to_string(n.value);
  if (n.op == "quote") return "'" + datum_text(n.kids[0]);
  if (n.op == "defs" || n.op == "letrec") {
    // (let () (define v e) ... body) or (letrec ((v e) ...) body)
    const bool defs = n.op == "defs";
    std::string s = defs ? "(let ()" : "(letrec (";
    // One definition w0 of 1 with body w0 prints as "(let () (define w0 1) w0)" or as "(letrec
    // ((w0 1)) w0)".
    for (std::size_t i = 0; i < n.params.size(); ++i)
      s += (defs ? " (define " : "(") + n.params[i] + " " + text(n.kids[i]) +
           ")";
    return s + (defs ? " " : ") ") + text(n.kids.back()) + ")";
  }
  if (n.op == "var") return n.name;
  if (n.op == "quote-list") {
    std::string s = "'(";
    for (std::size_t i = 0; i < n.kids.size(); ++i)
      s += (i ? " " : "") + std::to_string(n.kids[i].value);
    return s + ")";
  }
  if (n.op == "let") {
    std::string s = "(let (";
    for (std::size_t i = 0; i < n.params.size(); ++i)
      s += "(" + n.params[i] + " " + text(n.kids[i]) + ")";
    return s + ") " + text(n.kids.back()) + ")";
  }
  if (n.op == "lambda") {
    std::string s = "(lambda (";
    for (std::size_t i = 0; i < n.params.size(); ++i)
      s += (i ? " " : "") + n.params[i];
    return s + ") " + text(n.kids[0]) + ")";
  }
  // What is left prints as an operator and its operands. A "call" has no operator name of its own:
  // kids[0] stands in the operator's place, hence no space before it. An amb without alternatives
  // prints as "(amb)".
  std::string s = "(";
  if (n.op != "call") s += n.op;
  for (std::size_t i = 0; i < n.kids.size(); ++i)
    s += (i || n.op != "call" ? " " : "") + text(n.kids[i]);
  return s + ")";
}

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must be at least 1, so a caller that picks from a scope checks first that
  // it isn't empty.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  Node integer(std::int32_t v) {
    Node n;
    n.op = "int";
    n.value = v;
    return n;
  }

  Node literal() {
    static const std::int32_t big[] = {100000, -2147483648, 2147483647, 32768,
                                       -32769};
    // One literal in twelve is a large one, so that sums and products wrap around now and then;
    // the others lie between -10 and 10.
    if (pick(12) == 0) return integer(big[pick(5)]);
    return integer(pick(21) - 10);
  }

  // A number for a quoted constant: small, or at an edge of 16 or 32 bits.
  std::int32_t quoted_number() {
    static const std::int32_t edge[] = {
        32767,  32768, -32768, -32769,     40002,       65535,      65536,
        -65536, 70000, 100000, 2147483647, -2147483647, -2147483648};
    if (pick(3) == 0) return edge[pick(static_cast<int>(std::size(edge)))];
    return pick(11) - 2;
  }

  Node datum(int depth) {
    static const char* const symbols[] = {"a", "b", "foo", "x-1"};
    Node d;
    // At depth 0 only cases 0 to 4 can come up, and those are all atoms, which is what ends the
    // recursion. Above that, three picks in eight make a list.
    switch (depth == 0 ? pick(5) : pick(8)) {
      case 0:
      case 1:
        d.op = "d-int";
        d.value = quoted_number();
        return d;
      case 2:
        d.op = "d-symbol";
        d.name = symbols[pick(4)];
        return d;
      case 3:
        d.op = "d-nil";
        d.name = pick(2) ? "()" : "#f";
        return d;
      case 4:
        d.op = "d-true";
        return d;
      default: {
        d.op = "d-list";
        const int n = pick(4);
        for (int i = 0; i < n; ++i) d.kids.push_back(datum(depth - 1));
        if (n > 0 && pick(3) == 0) {
          // The tail is drawn at depth 0, so it is an atom and never a list that would merge into
          // this one. A "()" or "#f" tail is dropped and the list stays proper, since both count
          // as nil here and ending in nil is what a proper list does.
          Node tail = datum(0);
          if (tail.op != "d-nil") {
            d.kids.push_back(tail);
            d.value = 1;
          }
        }
        return d;
      }
    }
  }

  Node quoted(Node d) {
    Node q;
    q.op = "quote";
    q.kids.push_back(std::move(d));
    return q;
  }

  // Value definitions, internal or a letrec, each of whose values may
  // choose; the internal ones see those before them.
  Node definitions(int depth, std::vector<std::string>& scope) {
    Node n;
    n.op = pick(2) ? "defs" : "letrec";
    std::vector<std::string> inner = scope;
    const int count = 1 + pick(3);
    for (int i = 0; i < count; ++i) {
      n.params.push_back("w" + std::to_string(counter_++));
      // A letrec value is drawn from the outer scope, so it never reads a variable of its own
      // letrec. That lets the evaluator bind both kinds one after another with the same code.
      n.kids.push_back(number(depth, n.op == "defs" ? inner : scope));
      inner.push_back(n.params.back());
    }
    n.kids.push_back(number(depth, inner));
    return n;
  }

  Node form(const char* op, std::vector<Node> kids) {
    Node n;
    n.op = op;
    n.kids = std::move(kids);
    return n;
  }

  // An expression whose value is a number.
  Node number(int depth, std::vector<std::string>& scope) {
    // Depth 0 always gives a leaf, which bounds the size of a program; one time in five a leaf is
    // taken earlier.
    if (depth == 0 || pick(5) == 0) {
      // Reads of g0 and g1 spread through the program make the order and the undoing of
      // assignments visible in the result.
      if (pick(6) == 0) return var(pick(2) ? "g0" : "g1");
      if (!scope.empty() && pick(2) == 0) {
        Node v;
        v.op = "var";
        v.name = scope[static_cast<std::size_t>(
            pick(static_cast<int>(scope.size())))];
        return v;
      }
      return literal();
    }
    const int d = depth - 1;
    switch (pick(22)) {
      case 0:
        // The elements of a braced list are evaluated from left to right, so the operands take
        // their random draws in the order written.
        return form("+", {number(d, scope), number(d, scope)});
      case 1:
        return form("-", {number(d, scope), number(d, scope)});
      case 2:
        return form("*", {number(d, scope), number(d, scope)});
      case 3:
        return form("-", {number(d, scope)});
      case 4:
        return form("if", {form(pick(2) ? "<" : "=",
                                {number(d, scope), number(d, scope)}),
                           number(d, scope), number(d, scope)});
      case 5:
      case 14:
      case 15: {
        if (!allow_choice) return number(d, scope);
        std::vector<Node> alts;
        // One amb in six has no alternative or just one: the first fails at once, the second
        // chooses nothing. The others have two or three.
        const int n = pick(6) == 0 ? pick(2) : 2 + pick(2);
        for (int i = 0; i < n; ++i) alts.push_back(number(d, scope));
        return form("amb", alts);
      }
      case 6: {
        Node let;
        let.op = "let";
        const int n = 1 + pick(2);
        std::vector<std::string> inner = scope;
        for (int i = 0; i < n; ++i) {
          let.params.push_back("v" + std::to_string(counter_++));
          // The values are drawn from the outer scope because the variables of a let don't see one
          // another; only the body gets the inner scope.
          let.kids.push_back(number(d, scope));
          inner.push_back(let.params.back());
        }
        let.kids.push_back(number(d, inner));
        return let;
      }
      case 7: {
        Node lambda;
        lambda.op = "lambda";
        lambda.params.push_back("p" + std::to_string(counter_++));
        std::vector<std::string> inner = scope;
        inner.push_back(lambda.params.back());
        lambda.kids.push_back(number(d, inner));
        return form("call", {lambda, number(d, scope)});
      }
      case 8: {
        // With allow_f off, as while f's body is drawn, a smaller number takes the place of the
        // call. f therefore can't recurse, and the programs end.
        if (!allow_f) return number(d, scope);
        Node f;
        f.op = "var";
        f.name = "f";
        return form("call", {f, number(d, scope), number(d, scope)});
      }
      case 9:
        if (!allow_choice) return number(d, scope);
        return form(
            "begin",
            {form("require", {form("<", {number(d, scope), number(d, scope)})}),
             number(d, scope)});
      case 10:
        return form("car", {list(d, scope)});
      case 11:
        return form("length", {list(d, scope)});
      case 12:
        // The divisor is never 0, nor -1, the one divisor that would overflow when dividing
        // -2147483648.
        return form("quotient", {number(d, scope), integer(pick(2) ? 3 : -7)});
      case 19: {
        // (car '(n . rest))
        Node d0;
        d0.op = "d-list";
        Node first;
        first.op = "d-int";
        first.value = quoted_number();
        d0.kids.push_back(first);
        // The number goes in front of a random datum so that car always finds a number. Number 5
        // before the list (a b) gives (5 a b), before the symbol foo gives (5 . foo), and before
        // nil just (5).
        Node rest = datum(2);
        if (rest.op == "d-list") {
          for (Node& k : rest.kids) d0.kids.push_back(std::move(k));
          d0.value = rest.value;
        } else if (rest.op != "d-nil") {
          d0.kids.push_back(std::move(rest));
          d0.value = 1;
        }
        return form("car", {quoted(std::move(d0))});
      }
      case 20:
      case 21:
        return definitions(d, scope);
      case 16:
      case 17:
        // An assignment can stand where a number is wanted because its value is the value
        // assigned. Two in three are set!, which failure undoes.
        return form(pick(3) ? "set!" : "permanent-set!",
                    {var(pick(2) ? "g0" : "g1"), number(d, scope)});
      default:
        return form("max", {number(d, scope), number(d, scope)});
    }
  }

  // An expression whose value is a non-empty list of numbers.
  Node list(int depth, std::vector<std::string>& scope) {
    const int d = depth > 0 ? depth - 1 : 0;
    // At depth 0 the pick is fixed to the quoted list, which draws no subexpression, so the
    // recursion ends here as well.
    switch (depth == 0 ? 0 : pick(6)) {
      case 0: {
        Node q;
        q.op = "quote-list";
        const int n = 1 + pick(3);
        for (int i = 0; i < n; ++i)
          q.kids.push_back(integer(pick(3) ? pick(10) : quoted_number()));
        return q;
      }
      case 1:
        return form("list", {number(d, scope), number(d, scope)});
      case 2:
        return form("cons", {number(d, scope), list(d, scope)});
      case 3:
        return form("reverse", {list(d, scope)});
      case 4: {
        Node lambda;
        lambda.op = "lambda";
        lambda.params.push_back("e" + std::to_string(counter_++));
        std::vector<std::string> inner = scope;
        inner.push_back(lambda.params.back());
        lambda.kids.push_back(number(d, inner));
        Node map;
        map.op = "var";
        map.name = "map";
        return form("call", {map, lambda, list(d, scope)});
      }
      default:
        return form("all-of", {number(d, scope)});
    }
  }

  Node var(const std::string& name) {
    Node v;
    v.op = "var";
    v.name = name;
    return v;
  }

  bool allow_f = true;       // f's own body does not call f
  bool allow_choice = true;  // amb and require

 private:
  std::mt19937 rng_;
  // Never reset, so each name bound by a let, a definition or a lambda is new over the whole run
  // and can't shadow another.
  int counter_ = 0;
};

// ---- the evaluator

struct Value;
using Val = std::shared_ptr<const Value>;
// A value without a flag set, with no symbol and no lambda, is nil. Values are not changed once
// built, so continuations can share them freely.
struct Value {
  bool pair = false;
  bool truth = false;  // #t; a non-pair non-number non-truth is ()
  bool number = false;
  std::int32_t n = 0;
  std::string symbol;
  Val car, cdr;
  // Borrowed from the program's tree, which must outlive the closure.
  const Node* lambda = nullptr;
  // A copy of the variables is enough for a closure, because assignments only go to g0 and g1, and
  // those live in Evaluator::globals.
  std::map<std::string, Val> env;
};

Val num(std::int32_t v) {
  auto x = std::make_shared<Value>();
  x->number = true;
  x->n = v;
  return x;
}
// Each nil is a new object, so it has to be recognised by its contents with is_nil, not by
// comparing pointers.
Val nil() { return std::make_shared<Value>(); }
Val truth() {
  auto x = std::make_shared<Value>();
  x->truth = true;
  return x;
}
Val cons(Val a, Val b) {
  auto x = std::make_shared<Value>();
  x->pair = true;
  x->car = std::move(a);
  x->cdr = std::move(b);
  return x;
}
Val symbol(const std::string& name) {
  auto x = std::make_shared<Value>();
  x->symbol = name;
  return x;
}
bool is_nil(const Val& v) {
  return !v->pair && !v->number && !v->truth && !v->lambda && v->symbol.empty();
}

Val datum_value(const Node& d) {
  if (d.op == "d-int") return num(d.value);
  if (d.op == "d-symbol") return symbol(d.name);
  if (d.op == "d-true") return truth();
  if (d.op == "d-nil") return nil();
  std::size_t end = d.kids.size();
  Val l = nil();
  // The dotted tail becomes the end of the chain instead of nil. For (1 . 2), l starts as 2 and
  // the loop then makes cons(1, 2).
  if (d.value == 1) l = datum_value(d.kids[--end]);
  while (end > 0) l = cons(datum_value(d.kids[--end]), l);
  return l;
}

std::string show(const Val& v) {
  if (v->number) return std::to_string(v->n);
  // This text has to match what the compiled program prints, because the test compares the two
  // results as strings.
  if (v->truth) return "_non_nil";
  if (!v->symbol.empty()) return v->symbol;
  if (!v->pair) return "nil";
  std::string s = "(" + show(v->car);
  Val t = v->cdr;
  for (; t->pair; t = t->cdr) s += " " + show(t->car);
  if (!is_nil(t)) s += " . " + show(t);
  return s + ")";
}

// Keeps the low 32 bits, as 32-bit machine arithmetic does: 2147483647 + 1 becomes -2147483648.
// The callers compute in 64 bits, where a sum or product of two 32-bit numbers can't overflow.
std::int32_t wrap(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

using Env = std::map<std::string, Val>;
using Fail = std::function<void()>;
using Succeed = std::function<void(Val, Fail)>;

// Nothing is returned: an answer is handed to the success continuation together with a failure
// continuation. Calling that one goes back to the latest choice still open, which may then hand
// over another answer.
struct Evaluator {
  // Borrowed, and to be set before any call of f is evaluated.
  const Node* f = nullptr;  // (define (f a b) ...)
  // The one state that changes during evaluation, shared by all continuations. The start values
  // are those the test's source gives g0 and g1, and define_globals adds h0, h1 and so on.
  Env globals{{"g0", num(0)}, {"g1", num(0)}};

  // Evaluates kids[from..] from the last to the first, then calls k with
  // the values in their order.
  void args(const std::vector<Node>& kids, std::size_t from, const Env& env,
            const std::function<void(std::vector<Val>, Fail)>& k,
            const Fail& fail) {
    if (from == kids.size()) {
      k({}, fail);
      return;
    }
    evaluate_rest(kids, kids.size(), from, env, {}, k, fail);
  }
  // got holds the values of kids[end..]. In (+ (amb 1 2) (amb 10 20)) the right operand is found
  // first, as 10, then the left as 1, giving 11. The next failure retries the left for 12, and
  // only then the right moves on to 20, giving 21.
  void evaluate_rest(const std::vector<Node>& kids, std::size_t end,
                     std::size_t from, const Env& env, std::vector<Val> got,
                     const std::function<void(std::vector<Val>, Fail)>& k,
                     const Fail& fail) {
    if (end == from) {
      k(got, fail);
      return;
    }
    ev(
        kids[end - 1], env,
        [=, this, &kids](Val v, Fail f2) {
          // A copy, because this continuation can run again when a choice in the same argument is
          // retried, and it must then start from the same later values.
          std::vector<Val> more = got;
          more.insert(more.begin(), v);
          evaluate_rest(kids, end - 1, from, env, more, k, f2);
        },
        fail);
  }

  void apply(const Node& lambda, const Env& closure, std::vector<Val> vals,
             const Succeed& k, const Fail& fail) {
    // The body sees the variables from where the lambda was made, not those of the caller. vals
    // needs a value for each parameter.
    Env inner = closure;
    for (std::size_t i = 0; i < lambda.params.size(); ++i)
      inner[lambda.params[i]] = vals[i];
    ev(lambda.kids[0], inner, k, fail);
  }

  // map: f on the elements from the first to the last.
  void map(const Val& fn, Val list, const Succeed& k, const Fail& fail) {
    if (!list->pair) {
      k(nil(), fail);
      return;
    }
    apply(
        *fn->lambda, fn->env, {list->car},
        [=, this](Val y, Fail f2) {
          map(
              fn, list->cdr, [=](Val rest, Fail f3) { k(cons(y, rest), f3); },
              f2);
        },
        fail);
  }

  // The continuations made here keep references to n and its kids and may run long after this call
  // was made through a failure, so the tree must stay alive until the whole evaluation is over.
  void ev(const Node& n, const Env& env, const Succeed& k, const Fail& fail) {
    const std::string& op = n.op;
    if (op == "int") return k(num(n.value), fail);
    if (op == "var") {
      const auto global = globals.find(n.name);
      return k(global != globals.end() ? global->second : env.at(n.name), fail);
    }
    if (op == "set!" || op == "permanent-set!") {
      const std::string name = n.kids[0].name;
      const bool undone = op == "set!";
      return ev(
          n.kids[1], env,
          [=, this](Val v, Fail f2) {
            // Read only after the new value has been found, since finding it may itself have
            // assigned the same variable.
            const Val old = globals[name];
            globals[name] = v;
            if (!undone) return k(v, f2);
            // The old value goes back before the earlier choice resumes, so that choice sees the
            // variable as it was. Several assignments are undone in this way from the latest to
            // the first. permanent-set! passes f2 on unwrapped and so stays in force.
            k(v, [=, this]() {
              globals[name] = old;
              f2();
            });
          },
          fail);
    }
    if (op == "quote") return k(datum_value(n.kids[0]), fail);
    if (op == "defs" || op == "letrec") return define(n, 0, env, k, fail);
    if (op == "quote-list") {
      Val l = nil();
      for (auto it = n.kids.rbegin(); it != n.kids.rend(); ++it)
        l = cons(num(it->value), l);
      return k(l, fail);
    }
    if (op == "lambda") {
      auto c = std::make_shared<Value>();
      c->lambda = &n;
      c->env = env;
      return k(c, fail);
    }
    if (op == "if") {
      return ev(
          n.kids[0], env,
          [=, this, &n](Val c, Fail f2) {
            ev(n.kids[is_nil(c) ? 2 : 1], env, k, f2);
          },
          fail);
    }
    if (op == "amb") return amb(n, 0, env, k, fail);
    if (op == "begin") {
      return ev(
          n.kids[0], env,
          [=, this, &n](Val, Fail f2) { ev(n.kids[1], env, k, f2); }, fail);
    }
    if (op == "all-of") {
      // Shared, because one continuation fills the vector and the other reads it.
      auto found = std::make_shared<std::vector<Val>>();
      ev(
          n.kids[0], env,
          [found](Val v, Fail f2) {
            // Each answer is noted and then refused, which drives the search on to the next one.
            found->push_back(v);
            f2();
          },
          [=]() {
            // Reached when the body has no answer left: (all-of (amb 1 2)) has collected 1 and 2
            // and gives (1 2), and a body without answers gives nil. By now each set! in the body
            // has been undone. k gets the outer fail, as nothing inside is left to retry.
            Val l = nil();
            for (auto it = found->rbegin(); it != found->rend(); ++it)
              l = cons(*it, l);
            k(l, fail);
          });
      return;
    }
    if (op == "let") {
      std::vector<Node> inits(n.kids.begin(), n.kids.end() - 1);
      // args evaluates a whole vector, so the values are copied without the body. evaluate_rest
      // keeps a reference to that vector in continuations that can run after this call's locals
      // are gone, so the copy is held by a shared pointer.
      auto held = std::make_shared<std::vector<Node>>(inits);
      return args(
          *held, 0, env,
          [=, this, &n](std::vector<Val> vals, Fail f2) {
            (void)held;
            Env inner = env;
            for (std::size_t i = 0; i < n.params.size(); ++i)
              inner[n.params[i]] = vals[i];
            ev(n.kids.back(), inner, k, f2);
          },
          fail);
    }
    if (op == "call") {
      // The arguments from the last to the first, then the procedure.
      return args(
          n.kids, 1, env,
          [=, this, &n](std::vector<Val> vals, Fail f2) {
            if (n.kids[0].op == "var" && n.kids[0].name == "f") {
              // f is defined at top level, so its body starts from an empty environment and sees
              // only a, b and the globals.
              Env fenv;
              return apply(*f, fenv, vals, k, f2);
            }
            if (n.kids[0].op == "var" && n.kids[0].name == "map")
              return map(vals[0], vals[1], k, f2);
            ev(
                n.kids[0], env,
                [=, this](Val fn, Fail f3) {
                  apply(*fn->lambda, fn->env, vals, k, f3);
                },
                f2);
          },
          fail);
    }
    // The built-in procedures: arguments from the last to the first.
    return args(
        n.kids, 0, env,
        [=, this, &n](std::vector<Val> a, Fail f2) { builtin(n.op, a, k, f2); },
        fail);
  }

  // The values of definitions found and bound in order, then the body.
  void define(const Node& n, std::size_t i, const Env& env, const Succeed& k,
              const Fail& fail) {
    // Each value is bound before the next one is found. A failure in the body or in a later value
    // goes back through f2 into the choices of the earlier values.
    if (i == n.params.size()) return ev(n.kids.back(), env, k, fail);
    ev(
        n.kids[i], env,
        [=, this, &n](Val v, Fail f2) {
          Env inner = env;
          inner[n.params[i]] = v;
          define(n, i + 1, inner, k, f2);
        },
        fail);
  }

  void amb(const Node& n, std::size_t i, const Env& env, const Succeed& k,
           const Fail& fail) {
    // Running out of alternatives, or having none to begin with, fails to whatever was chosen
    // before this amb.
    if (i == n.kids.size()) return fail();
    // The next alternative is tried only when something after this one fails. For (amb 7 8), k
    // runs with 7 first, and again with 8 if that continuation is called.
    ev(n.kids[i], env, k, [=, this, &n]() { amb(n, i + 1, env, k, fail); });
  }

  void builtin(const std::string& op, std::vector<Val>& a, const Succeed& k,
               const Fail& fail) {
    auto b = [](bool t) { return t ? truth() : nil(); };
    if (op == "+") return k(num(wrap(std::int64_t{a[0]->n} + a[1]->n)), fail);
    if (op == "*") return k(num(wrap(std::int64_t{a[0]->n} * a[1]->n)), fail);
    if (op == "-" && a.size() == 1)
      return k(num(wrap(-std::int64_t{a[0]->n})), fail);
    if (op == "-") return k(num(wrap(std::int64_t{a[0]->n} - a[1]->n)), fail);
    if (op == "<") return k(b(a[0]->n < a[1]->n), fail);
    if (op == "=") return k(b(a[0]->n == a[1]->n), fail);
    if (op == "max") return k(a[0]->n < a[1]->n ? a[1] : a[0], fail);
    // C++ division drops the fraction towards zero, so -7 by 3 gives -2.
    if (op == "quotient") return k(num(a[0]->n / a[1]->n), fail);
    // A nil test calls fail instead of k, which takes the search back to the latest open choice.
    if (op == "require") return is_nil(a[0]) ? fail() : k(truth(), fail);
    if (op == "car") return k(a[0]->car, fail);
    if (op == "length") {
      std::int32_t len = 0;
      for (Val t = a[0]; t->pair; t = t->cdr) ++len;
      return k(num(len), fail);
    }
    if (op == "list") {
      Val l = nil();
      for (auto it = a.rbegin(); it != a.rend(); ++it) l = cons(*it, l);
      return k(l, fail);
    }
    if (op == "cons") return k(cons(a[0], a[1]), fail);
    if (op == "reverse") {
      Val r = nil();
      for (Val t = a[0]; t->pair; t = t->cdr) r = cons(t->car, r);
      return k(r, fail);
    }
    // Neither continuation is called here, so the evaluation simply stops and the test is marked
    // as failed.
    ADD_FAILURE() << "no builtin " << op;
  }
};

// The top-level value definitions h0, h1, ... in order, then main.
void define_globals(Evaluator& ev, const std::vector<Node>& values,
                    std::size_t i, const Node& main_body, const Env& env,
                    const Succeed& k, const Fail& fail) {
  if (i == values.size()) return ev.ev(main_body, env, k, fail);
  ev.ev(
      values[i], Env{},
      [=, &ev, &values, &main_body](Val v, Fail f2) {
        // A retry of a choice in this value comes through here again and overwrites the global,
        // then finds the later definitions and main anew.
        ev.globals["h" + std::to_string(i)] = v;
        define_globals(ev, values, i + 1, main_body, env, k, f2);
      },
      fail);
}

// The result a program prints: its first answer, or fail.
std::string evaluate(const Node& f_body, const std::vector<Node>& values,
                     const Node& main_body,
                     const std::vector<std::int32_t>& args) {
  Node f;
  f.op = "lambda";
  f.params = {"a", "b"};
  f.kids.push_back(f_body);
  Evaluator ev;
  ev.f = &f;
  Env env{{"x", num(args[0])}, {"y", num(args[1])}};
  // Stays as it is when the choices run out before any answer reaches the last continuation.
  std::string result = "fail";
  bool done = false;
  define_globals(
      ev, values, 0, main_body, env,
      [&](Val v, Fail) {
        // The failure continuation is ignored, so the search stops at the first answer and the
        // calls unwind. That is also why the local f and env live long enough.
        if (!done) result = show(v);
        done = true;
      },
      [] {});
  return result;
}

TEST(LispDifferential, RandomProgramsAgreeWithTheEvaluator) {
  Generator gen(20261223);
  int compared = 0;
  int out_of_cells = 0;
  for (int i = 0; i < 400; ++i) {
    std::vector<std::string> fscope{"a", "b"};
    gen.allow_choice = gen.pick(3) != 0;
    // Has to be off before f_body is drawn and on again right after, as the generator reads the
    // flag at each draw.
    gen.allow_f = false;
    const Node f_body = gen.number(2, fscope);
    gen.allow_f = true;
    // Top-level value definitions after f, each seeing those before it.
    std::vector<Node> values;
    std::vector<std::string> globals;
    std::string value_text;
    for (int n = gen.pick(3); n > 0; --n) {
      // The scope holds only the earlier globals, not x or y, which exist only inside main.
      values.push_back(gen.number(2, globals));
      // The name is taken from the size before the push below, so the first is h0, the name
      // define_globals gives values[0].
      value_text += "(define h" + std::to_string(globals.size()) + " " +
                    text(values.back()) + ")\n";
      globals.push_back("h" + std::to_string(globals.size()));
    }
    std::vector<std::string> scope{"x", "y"};
    scope.insert(scope.end(), globals.begin(), globals.end());
    // Three programs in four collect all answers of main's expression; the others show just the
    // first answer, or fail.
    const bool all = gen.pick(4) != 0;
    Node main_body = gen.number(3, scope);
    if (all) main_body = gen.form("all-of", {main_body});
    // The globals' values at the end are part of the result.
    Node result;
    // The let finds main's value before g0 and g1 are read, so the printed list shows them as the
    // expression left them: after an all-of, only what permanent-set! stored is still there.
    result.op = "let";
    result.params = {"r"};
    result.kids = {
        main_body,
        gen.form("cons", {gen.var("g0"),
                          gen.form("list", {gen.var("r"), gen.var("g1"),
                                            gen.quoted(gen.datum(3))})})};
    main_body = result;
    const std::vector<std::int32_t> args{gen.pick(21) - 10, gen.pick(21) - 10};
    const std::string source = "(define g0 0) (define g1 0)\n(define (f a b) " +
                               text(f_body) + ")\n" + value_text +
                               "(define (main x y) " + text(main_body) + ")\n";
    const std::string arglist =
        "(" + std::to_string(args[0]) + " " + std::to_string(args[1]) + ")";
    const LispRun run = compile_and_run(source, arglist);
    ASSERT_EQ(run.error, "") << source;
    // The evaluator has no such limit on cells, so a program that ran out has no result to
    // compare. It is counted and passed over.
    if (run.console.find("OUT OF MEMORY") != std::string::npos) {
      ++out_of_cells;
      continue;
    }
    const std::string expected = evaluate(f_body, values, main_body, args);
    ASSERT_EQ(run.result, expected) << source << arglist << "\n" << run.code;
    ++compared;
  }
  // Guards against a run that passes because most programs were skipped. Every program ends up in
  // one of the two counts, which together make 400.
  EXPECT_GT(compared, 350);
  EXPECT_LT(out_of_cells, 25);
}

}  // namespace

}  // namespace secdr::test
