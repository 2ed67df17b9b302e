// A differential check of the compiler: random programs of the language
// with amb, all-of, and set! and permanent-set! of two variables defined at
// top level, are compiled and run on the machine, and evaluated by a direct
// evaluator written here (success and failure continuations for amb, a
// failure continuation that puts the old value back for set!); both must
// give the same result. Some programs make no choice at all, so all-of is
// the only thing that backtracks. The programs
// come from a fixed seed and are small, so the check is deterministic and
// bounded.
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
  std::string op;  // "int", "var", "call", "lambda", or a form's name
  std::int32_t value = 0;
  std::string name;
  std::vector<std::string> params;
  // The layout depends on op: a lambda has its body alone, a let has one initializer per name in
  // params and then the body, and a call has the procedure first and its arguments after it.
  std::vector<Node> kids;
};

// Writes a node as source text for the compiler, while Evaluator walks the same node directly, so
// a new form needs a case in both.
std::string text(const Node& n) {
  if (n.op == "int") return std::to_string(n.value);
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
  std::string s = "(";
  if (n.op != "call") s += n.op;
  // A call has no form name after the parenthesis, so its first kid gets no leading space: the
  // kids f, 1, 2 give "(f 1 2)", while op "+" with the kids 1, 2 gives "(+ 1 2)".
  for (std::size_t i = 0; i < n.kids.size(); ++i)
    s += (i || n.op != "call" ? " " : "") + text(n.kids[i]);
  return s + ")";
}

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  // Uniform over 0 to n - 1, so n must be at least 1. All draws come from one generator, so adding
  // or removing one changes every program after it.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  Node integer(std::int32_t v) {
    Node n;
    n.op = "int";
    n.value = v;
    return n;
  }

  Node literal() {
    // The two ends of the 32-bit range make arithmetic wrap; 32768 and -32769 lie just outside the
    // signed 16-bit range.
    static const std::int32_t big[] = {100000, -2147483648, 2147483647, 32768,
                                       -32769};
    if (pick(12) == 0) return integer(big[pick(5)]);
    return integer(pick(21) - 10);
  }

  Node form(const char* op, std::vector<Node> kids) {
    Node n;
    n.op = op;
    n.kids = std::move(kids);
    return n;
  }

  // An expression whose value is a number.
  Node number(int depth, std::vector<std::string>& scope) {
    // Each nested form is built with depth - 1, so reaching 0 ends the recursion; one time in five
    // a leaf comes earlier.
    if (depth == 0 || pick(5) == 0) {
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
    // Numbers without a case of their own, 13 and 18, fall to max. Extra labels weight a form: amb
    // has three chances in 19 and assignment two.
    switch (pick(19)) {
      case 0:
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
        // Without choices the draw becomes a plain number one level shallower, which keeps the
        // program valid and still bounded.
        if (!allow_choice) return number(d, scope);
        std::vector<Node> alts;
        // One time in six there are 0 or 1 alternatives, otherwise 2 or 3. An amb with none fails
        // at once.
        const int n = pick(6) == 0 ? pick(2) : 2 + pick(2);
        for (int i = 0; i < n; ++i) alts.push_back(number(d, scope));
        return form("amb", alts);
      }
      case 6: {
        Node let;
        let.op = "let";
        const int n = 1 + pick(2);
        // The initializers are generated in the outer scope and only the body sees the new names,
        // because a let does not bind one variable for the next one's initializer.
        std::vector<std::string> inner = scope;
        for (int i = 0; i < n; ++i) {
          let.params.push_back("v" + std::to_string(counter_++));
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
        // The flag is off while f's body is made, so f cannot call itself and each call of it
        // ends.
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
        // The divisor is a constant 3 or -7, so there is no division by zero, nor the overflow of
        // -2147483648 / -1.
        return form("quotient", {number(d, scope), integer(pick(2) ? 3 : -7)});
      case 16:
      case 17:
        return form(pick(3) ? "set!" : "permanent-set!",
                    {var(pick(2) ? "g0" : "g1"), number(d, scope)});
      default:
        return form("max", {number(d, scope), number(d, scope)});
    }
  }

  // An expression whose value is a non-empty list of numbers.
  Node list(int depth, std::vector<std::string>& scope) {
    const int d = depth > 0 ? depth - 1 : 0;
    // At depth 0 only a quoted list is made, which ends the recursion between number and list.
    switch (depth == 0 ? 0 : pick(6)) {
      case 0: {
        Node q;
        q.op = "quote-list";
        const int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) q.kids.push_back(integer(pick(10)));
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
        // map is an ordinary procedure in the source, so it is written as a call; the evaluator
        // recognizes it by this name.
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
  // Not reset between programs, so no two generated variables share a name and none hides another.
  int counter_ = 0;
};

// ---- the evaluator

struct Value;
using Val = std::shared_ptr<const Value>;
// One struct stands for every kind of value, told apart by the flags and the lambda pointer. A
// value is not changed once built, so continuations, environments and saved old globals can share
// it.
struct Value {
  bool pair = false;
  bool truth = false;  // #t; a non-pair non-number non-truth is ()
  bool number = false;
  std::int32_t n = 0;
  Val car, cdr;
  // Points into the program's tree rather than owning a copy, so the tree must outlive each
  // closure made from it.
  const Node* lambda = nullptr;
  std::map<std::string, Val> env;
};

Val num(std::int32_t v) {
  auto x = std::make_shared<Value>();
  x->number = true;
  x->n = v;
  return x;
}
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
// Each nil() is a new object, so the empty list is known by having no flag and no lambda, not by
// its address.
bool is_nil(const Val& v) {
  return !v->pair && !v->number && !v->truth && !v->lambda;
}

// Results are compared as text, so this has to match the machine's printing. A pair whose tail is
// no list gets a dot: cons(1, 2) prints as "(1 . 2)".
std::string show(const Val& v) {
  if (v->number) return std::to_string(v->n);
  if (v->truth) return "_non_nil";
  if (!v->pair) return "nil";
  std::string s = "(" + show(v->car);
  Val t = v->cdr;
  for (; t->pair; t = t->cdr) s += " " + show(t->car);
  if (!is_nil(t)) s += " . " + show(t);
  return s + ")";
}

// Reduces modulo 2^32: 2147483647 + 1 is 2147483648 in 64 bits and comes back as -2147483648.
std::int32_t wrap(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

using Env = std::map<std::string, Val>;
using Fail = std::function<void()>;
using Succeed = std::function<void(Val, Fail)>;

// Evaluation does not return values: it hands each one to a success continuation, together with
// the failure continuation that asks for the next answer. If a success continuation returns
// without calling that, the evaluation is over. Globals are the one state that continuations
// change in place, hence the undoing in set!.
struct Evaluator {
  const Node* f = nullptr;  // (define (f a b) ...)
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
  // got holds the values of kids[end..]; each new one goes in front. For the kids 1 2 3 it grows
  // as {3}, {2, 3}, {1, 2, 3}. The order shows in the result, since arguments may assign globals
  // or make choices.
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
          // Copied, not extended in place: backtracking into this argument runs the lambda again
          // with another v, and it must start from the same got.
          std::vector<Val> more = got;
          more.insert(more.begin(), v);
          evaluate_rest(kids, end - 1, from, env, more, k, f2);
        },
        fail);
  }

  void apply(const Node& lambda, const Env& closure, std::vector<Val> vals,
             const Succeed& k, const Fail& fail) {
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
          // The rest of the list is mapped with f2, so a later failure first retries the choices
          // of the last element and then those of earlier ones.
          map(
              fn, list->cdr, [=](Val rest, Fail f3) { k(cons(y, rest), f3); },
              f2);
        },
        fail);
  }

  void ev(const Node& n, const Env& env, const Succeed& k, const Fail& fail) {
    const std::string& op = n.op;
    if (op == "int") return k(num(n.value), fail);
    if (op == "var") {
      // Globals are looked up at the moment of use and are not part of env, so a closure sees
      // later assignments. The generated local names never match g0 or g1.
      const auto global = globals.find(n.name);
      return k(global != globals.end() ? global->second : env.at(n.name), fail);
    }
    if (op == "set!" || op == "permanent-set!") {
      const std::string name = n.kids[0].name;
      const bool undone = op == "set!";
      return ev(
          n.kids[1], env,
          [=, this](Val v, Fail f2) {
            // Read only after the new value has been computed, because that expression may itself
            // assign the same variable.
            const Val old = globals[name];
            globals[name] = v;
            // permanent-set! passes the failure continuation on unchanged, so backtracking leaves
            // the new value in place.
            if (!undone) return k(v, f2);
            // The old value goes back before the earlier choice resumes. In (amb (set! g0 5) g0),
            // with g0 at 0, failing after the first alternative makes the second give 0, not 5.
            k(v, [=, this]() {
              globals[name] = old;
              f2();
            });
          },
          fail);
    }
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
            // Only the empty list counts as false; the number 0 would take the first branch.
            ev(n.kids[is_nil(c) ? 2 : 1], env, k, f2);
          },
          fail);
    }
    if (op == "amb") return amb(n, 0, env, k, fail);
    if (op == "begin") {
      // The first value is dropped but its failure continuation is kept, so a later failure can
      // still retry choices made in the first expression.
      return ev(
          n.kids[0], env,
          [=, this, &n](Val, Fail f2) { ev(n.kids[1], env, k, f2); }, fail);
    }
    if (op == "all-of") {
      auto found = std::make_shared<std::vector<Val>>();
      // Each answer is stored and then rejected by calling f2, which forces the next one; when
      // none is left, the failure continuation builds the list. (all-of (amb 1 2)) stores 1, then
      // 2, and gives (1 2). By then each set! inside has been undone, and the list goes on with
      // the outer fail, so its choices are not entered again.
      ev(
          n.kids[0], env,
          [found](Val v, Fail f2) {
            found->push_back(v);
            f2();
          },
          [=]() {
            Val l = nil();
            for (auto it = found->rbegin(); it != found->rend(); ++it)
              l = cons(*it, l);
            k(l, fail);
          });
      return;
    }
    if (op == "let") {
      std::vector<Node> inits(n.kids.begin(), n.kids.end() - 1);
      // The argument continuations refer to this vector by reference. The success lambda captures
      // the shared pointer, which the mention of held in its body brings about, and so keeps the
      // copy alive.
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
            // f is defined at top level, so it gets an empty environment and sees only its
            // parameters and the globals.
            if (n.kids[0].op == "var" && n.kids[0].name == "f") {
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

  void amb(const Node& n, std::size_t i, const Env& env, const Succeed& k,
           const Fail& fail) {
    // Past the last alternative the whole amb fails to the choice before it. Until then each
    // alternative runs with a failure continuation that tries the next.
    if (i == n.kids.size()) return fail();
    ev(n.kids[i], env, k, [=, this, &n]() { amb(n, i + 1, env, k, fail); });
  }

  void builtin(const std::string& op, std::vector<Val>& a, const Succeed& k,
               const Fail& fail) {
    auto b = [](bool t) { return t ? truth() : nil(); };
    if (op == "+") return k(num(wrap(std::int64_t{a[0]->n} + a[1]->n)), fail);
    if (op == "*") return k(num(wrap(std::int64_t{a[0]->n} * a[1]->n)), fail);
    // Has to come before the two-operand case, which reads a[1]. Negating -2147483648 wraps to
    // itself.
    if (op == "-" && a.size() == 1)
      return k(num(wrap(-std::int64_t{a[0]->n})), fail);
    if (op == "-") return k(num(wrap(std::int64_t{a[0]->n} - a[1]->n)), fail);
    if (op == "<") return k(b(a[0]->n < a[1]->n), fail);
    if (op == "=") return k(b(a[0]->n == a[1]->n), fail);
    if (op == "max") return k(a[0]->n < a[1]->n ? a[1] : a[0], fail);
    // C++ division drops the fraction toward zero, so -10 by 3 is -3 and 10 by -7 is -1.
    if (op == "quotient") return k(num(a[0]->n / a[1]->n), fail);
    if (op == "require") return is_nil(a[0]) ? fail() : k(truth(), fail);
    if (op == "car") return k(a[0]->car, fail);
    if (op == "length") {
      std::int32_t len = 0;
      for (Val t = a[0]; t->pair; t = t->cdr) ++len;
      return k(num(len), fail);
    }
    if (op == "list") return k(cons(a[0], cons(a[1], nil())), fail);
    if (op == "cons") return k(cons(a[0], a[1]), fail);
    if (op == "reverse") {
      Val r = nil();
      for (Val t = a[0]; t->pair; t = t->cdr) r = cons(t->car, r);
      return k(r, fail);
    }
    // Neither continuation is called here, so the evaluation stops at the unknown name.
    ADD_FAILURE() << "no builtin " << op;
  }
};

// The result a program prints: its first answer, or fail.
std::string evaluate(const Node& f_body, const Node& main_body,
                     const std::vector<std::int32_t>& args) {
  Node f;
  f.op = "lambda";
  f.params = {"a", "b"};
  f.kids.push_back(f_body);
  Evaluator ev;
  ev.f = &f;
  Env env{{"x", num(args[0])}, {"y", num(args[1])}};
  std::string result = "fail";
  bool done = false;
  // The success lambda ignores its failure continuation, so the search ends with the first answer.
  // If none comes, result stays "fail".
  ev.ev(
      main_body, env,
      [&](Val v, Fail) {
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
    // One program in three has neither amb nor require.
    gen.allow_choice = gen.pick(3) != 0;
    gen.allow_f = false;
    const Node f_body = gen.number(2, fscope);
    gen.allow_f = true;
    std::vector<std::string> scope{"x", "y"};
    const bool all = gen.pick(4) != 0;
    Node main_body = gen.number(3, scope);
    if (all) main_body = gen.form("all-of", {main_body});
    // The globals' values at the end are part of the result.
    Node result;
    // The let computes main's value before g0 and g1 are read. Placed straight in the list, it
    // would be evaluated after g1, since arguments go from last to first, and its assignments to
    // g1 would be missed.
    result.op = "let";
    result.params = {"r"};
    result.kids = {
        main_body,
        gen.form("cons", {gen.var("g0"),
                          gen.form("list", {gen.var("r"), gen.var("g1")})})};
    main_body = result;
    const std::vector<std::int32_t> args{gen.pick(21) - 10, gen.pick(21) - 10};
    // The zeros, and the parameter names of f and main, must agree with Evaluator's globals and
    // with evaluate.
    const std::string source = "(define g0 0) (define g1 0)\n(define (f a b) " +
                               text(f_body) + ")\n(define (main x y) " +
                               text(main_body) + ")\n";
    const std::string arglist =
        "(" + std::to_string(args[0]) + " " + std::to_string(args[1]) + ")";
    const LispRun run = compile_and_run(source, arglist);
    ASSERT_EQ(run.error, "") << source;
    // The evaluator has no cell limit, so a run that used up the machine's cells has nothing to be
    // compared with.
    if (run.console.find("OUT OF MEMORY") != std::string::npos) {
      ++out_of_cells;
      continue;
    }
    const std::string expected = evaluate(f_body, main_body, args);
    ASSERT_EQ(run.result, expected) << source << arglist << "\n" << run.code;
    ++compared;
  }
  // Keeps the test from passing with most programs skipped. A full loop counts each of the 400
  // programs once, so 24 out of cells leave 376 compared.
  EXPECT_GT(compared, 350);
  EXPECT_LT(out_of_cells, 25);
}

}  // namespace

}  // namespace secdr::test
