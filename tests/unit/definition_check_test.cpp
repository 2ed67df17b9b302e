// The checker of single definitions against the whole program: on every
// step of each session below, a decision it takes alone is the one the
// whole program's compile takes (the same refusal, at the same place, or
// the same names waited for), and it leaves to the whole program only what
// it says it cannot tell.
#include "lisp/definition_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "session/definitions.h"
#include "support/definition_reference.h"

namespace secdr::testing {
namespace {

using lisp::DefinitionCheck;
using lisp::DefinitionChecker;

// Runs the definitions of one session through both; returns per step 'a'
// (decided alone) or 'w' (left to the whole program).
std::string run_session(const std::vector<std::string>& texts) {
  // Holds what the whole program has accepted so far, one text per name. Both deciders are given
  // it, and the checker is rebuilt from it when needed.
  Kept kept;
  // Null means that a rebuild from the kept texts failed. Steps then count as 'w' until a later
  // rebuild succeeds.
  auto checker = std::make_unique<DefinitionChecker>();
  std::string steps;
  for (const std::string& text : texts) {
    const std::string name = session::classify(text).name;
    // Taken on every step, even when the checker decides alone, because it is the reference and
    // also settles what is kept. It must come before the update of `kept` below, so that both
    // decisions concern the same earlier definitions.
    const Decision whole = whole_program_decision(kept, name, text);
    // Stays empty in two cases: there is no checker, or the checker's answer is that it cannot
    // tell. Both are written as 'w', and neither is compared with the whole program.
    std::optional<Decision> alone;
    if (checker) alone = checker_decision(kept, checker->add(text));
    steps += alone ? 'a' : 'w';
    if (alone) {
      // The full session goes into the message, since a disagreement at one step can depend on the
      // definitions before it.
      std::string session;
      for (const std::string& t : texts) session += "\n  " + t;
      EXPECT_EQ(describe(*alone), describe(whole))
          << "step " << steps.size() << " of:" << session;
    }
    // A refused text leaves `kept` alone and also skips the rebuild, so an existing checker goes
    // on in the state that `add` left it in.
    if (!whole.accepted) continue;
    bool replaced = false;
    // A redefinition takes the place of the old text instead of going to the end, so a rebuild
    // adds the names in the order they were first kept.
    for (std::size_t k = 0; k < kept.names.size(); ++k) {
      if (kept.names[k] == name) {
        kept.texts[k] = text;
        replaced = true;
      }
    }
    if (!replaced) {
      kept.names.push_back(name);
      kept.texts.push_back(text);
    }
    // After a step the checker could not decide, its state no longer stands for the kept
    // definitions. A successful rebuild lets it decide again, which is how the redefinitions case
    // can expect "wa" at its end.
    if (!alone) {
      // As the session does: built again from what was kept.
      checker = std::make_unique<DefinitionChecker>();
      for (const std::string& t : kept.texts) {
        // One kept text that a new checker does not accept is enough to drop it. That is why a
        // kept `car` turns the steps after it into 'w', as in the case expecting "aaaawwww".
        if (checker->add(t).outcome != DefinitionCheck::Outcome::accepted) {
          checker.reset();
          break;
        }
      }
    }
  }
  return steps;
}

// `steps` needs one letter for each definition. The strings are compared whole, so a definition
// added without its letter fails the case.
struct Case {
  const char* what;
  std::vector<std::string> definitions;
  const char* steps;  // 'a' or 'w' for each
};

TEST(DefinitionChecker, DecidesAsTheWholeProgram) {
  const Case cases[] = {
      {"plain procedures and values, and their errors",
       {"(define (sq x) (* x x))", "(define k (sq 3))",
        "(define (bad x) (sq x x))", "(define (worse) (car))",
        "(define (odd x) (if x))", "(define (q) 'apple)",
        "(define (u) (undefined-thing 1))"},
       "aaaaaaa"},
      {"a procedure waited for, then defined with other arities",
       {"(define (f x) (g x 1))", "(define (h) (g 2))", "(define (g a) a)",
        "(define (g a b) (+ a b))", "(define (g2 a b) (g2 a))"},
       "aaaaa"},
      {"mutual recursion and names waited for in order",
       {"(define (ev n) (if (= n 0) #t (od (- n 1))))",
        "(define (od n) (if (= n 0) #f (ev (- n 1))))",
        "(define (w) (list (x1) (x2) (x1) (x3 4)))", "(define (x3) 0)",
        "(define (x2 . rest) rest)"},
       "aaaaa"},
      {"assignment turns the arity check off",
       {"(define (f x) x)", "(define (set-f) (set! f car) (f 1 2))",
        "(define (g) (set! later 1) (later 1 2 3))", "(define (later) 0)",
        "(define (m) (set! nothere))"},
       "aaaaa"},
      {"lambdas as values, internal definitions, let forms",
       {"(define add (lambda (a b) (+ a b)))", "(define (t) (add 1))",
        "(define (inner) (define (i y) y) (i 1 2))",
        "(define (lets) (let ((a 1) (b)) a))",
        "(define (named n) (let loop ((i n)) (if (= i 0) 0 (loop (- i 1) 2))))",
        "(define (vals) (let* ((a 1) (b a)) (cond ((= a b) 1) (else 2))))"},
       "aaaaaa"},
      {"choices and the name fail",
       {"(define (pick) (amb 1 2 3))", "(define (need x) (require x) x)",
        "(define (all) (all-of (pick)))", "(define (quoted) '(fail amb))"},
       "aaaa"},
      {"what only the whole program tells: once such a name is kept, every "
       "later definition",
       {"(define (f x) x)", "(define (g) (f 1))", "(define (h) (zz))",
        "(define zz 1)", "(define (car x) x)", "(define (k) 2)",
        "(define if 3)", "(define (main) 1)"},
       "aaaawwww"},
      {"redefinitions: the calls of the name checked again, names waited "
       "for by the one replaced, an assignment taken away",
       {"(define (f x) x)", "(define (g) (f 1))", "(define (f x y) x)",
        "(define (f) (w 1))", "(define (early) (w 1 2))", "(define (f) 0)",
        "(define (w a) a)", "(define (s) (set! g 0))", "(define (g) (f 1 2))",
        "(define (s) 1)", "(define (s) (set! f 0) (car '(x)))"},
       "aaaaaaaaawa"},
      {"malformed definitions",
       {"(define)", "(define x)", "(define (f))", "(define (1 x) x)",
        "(define x 1 2)", "(define (f x) (lambda))", "(define (g) (quote))"},
       "wwwwwaa"},
      {"nesting too deep, and deep but not too deep",
       {"(define (deep) " + std::string(900, '(') + "+" +
            std::string(900, ')') + ")",
        "(define (long) (+ " +
            [] {
              std::string s;
              // Makes one call with 1600 operands, long but shallow, to set against the 900 nested
              // brackets of the definition before it. Both are expected to be decided by the
              // checker alone.
              for (int k = 0; k < 1600; ++k) s += "1 ";
              return s;
            }() +
            "))"},
       "aa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Checks only who decided each step. That the decisions agree is checked inside `run_session`.
    EXPECT_EQ(run_session(c.definitions), c.steps);
  }
}

TEST(DefinitionChecker, TooManyNamesIsLeftToTheWholeProgram) {
  std::vector<std::string> definitions;
  for (int k = 0; k < 12; ++k) {
    std::string quoted;
    // Numbers the names across definitions so that none repeats: the first quotes n0 to n8, the
    // second n9 to n17. Ten definitions bring 90 quoted names and the eleventh would bring 99,
    // which passes the 97 that fit.
    for (int n = 0; n < 9; ++n) quoted += " n" + std::to_string(k * 9 + n);
    definitions.push_back("(define (q" + std::to_string(k) + ") '(" + quoted +
                          "))");
  }
  // 97 names fit: ten definitions of nine, and the eleventh's first ones.
  EXPECT_EQ(run_session(definitions), "aaaaaaaaaaww");
}

// Random sessions over a few names, arities, calls, assignments, quotes and
// choices: every decision taken alone agrees with the whole program's.
TEST(DefinitionChecker, RandomSessionsAgree) {
  // A fixed seed gives the same sessions on each run, so a failing trial can be repeated. Changing
  // the order or number of `pick` calls changes all the sessions that follow.
  std::mt19937 random(7);
  // Gives 0 to n - 1, so n must be above zero. The plain remainder keeps the sequence the same
  // across standard libraries, which `std::uniform_int_distribution` does not promise.
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  const char* names[] = {"a", "b", "c", "d", "e", "car", "main"};
  int alone = 0;
  for (int trial = 0; trial < 150; ++trial) {
    std::vector<std::string> definitions;
    const int length = 1 + pick(8);
    for (int k = 0; k < length; ++k) {
      // Only k = 4 draws from all seven names, since k never passes 7. So `car` or `main` can be
      // defined at most once in a session, and only in one of five or more definitions, which
      // leaves the earlier steps free of them.
      const std::string name = names[pick(k % 5 == 4 ? 7 : 5)];
      std::string params;
      const int arity = pick(3);
      // Each parameter brings its own leading space, so the list can follow the name directly, as
      // in "(define (a p0 p1) ...", and an arity of 0 adds nothing.
      for (int p = 0; p < arity; ++p) params += " p" + std::to_string(p);
      std::string body;
      const int parts = 1 + pick(3);
      for (int b = 0; b < parts; ++b) {
        switch (pick(6)) {
          case 0:
            body += " (" + std::string(names[pick(5)]);
            // Passes 0 to 2 arguments, the same range as the arities above, so that calls both
            // match and miss the definitions. The callee may also be a name not defined yet, or
            // never defined.
            for (int g = pick(3); g > 0; --g) body += " 1";
            body += ")";
            break;
          case 1:
            body += " (set! " + std::string(names[pick(5)]) + " 1)";
            break;
          case 2:
            body += " '(s" + std::to_string(pick(4)) + ")";
            break;
          case 3:
            body += " (amb 1 2)";
            break;
          case 4:
            // Uses the name as a value and not as a callee, so no argument count is involved.
            body += " (+ 1 " + std::string(names[pick(5)]) + ")";
            break;
          default:
            body += " 1";
            break;
        }
      }
      definitions.push_back(
          pick(4) == 0
              ? "(define " + name + " (lambda (" + params + ")" + body + "))"
              : "(define (" + name + params + ")" + body + ")");
    }
    const std::string steps = run_session(definitions);
    for (const char s : steps) alone += s == 'a' ? 1 : 0;
  }
  // Most steps are decided alone, so the agreement above is not empty.
  EXPECT_GT(alone, 250);
}

// The definitions an expression's program holds: named by their names, in
// the order they were kept.
std::string reached(const std::vector<std::string>& definitions,
                    const std::string& expression) {
  DefinitionChecker checker;
  std::vector<std::string> names;
  for (const std::string& text : definitions) {
    const DefinitionCheck check = checker.add(text);
    EXPECT_EQ(check.outcome, DefinitionCheck::Outcome::accepted) << text;
    // `reached_by` answers with positions, so `names` must line up with the checker's own
    // numbering. A replaced definition keeps its old position; pushing its name again would shift
    // the names after it.
    if (!check.replaced) names.push_back(session::classify(text).name);
  }
  std::string out;
  for (const int k : checker.reached_by(expression)) {
    if (!out.empty()) out += ' ';
    // `at` throws on a position outside the list, so a wrong number ends the test instead of
    // reading past the names.
    out += names.at(static_cast<std::size_t>(k));
  }
  return out;
}

// `reached` lists names in the order they were kept, not the order they are met: "(quad 2)" meets
// quad first but gives "sq quad".
struct ReachCase {
  const char* what;
  std::vector<std::string> definitions;
  const char* expression;
  const char* reached;
};

TEST(DefinitionChecker, AnExpressionReachesWhatItNames) {
  // `h` calls `helper`, which is never defined, and is still accepted as waiting. The parameter
  // `h` of `g` hides that definition, so reaching `g` must not bring in `h`.
  const std::vector<std::string> helpers = {
      "(define (h x) (helper x))", "(define (sq x) (* x x))",
      "(define (quad x) (sq (sq x)))", "(define (g h) (+ h 1))"};
  // The value of `first-id` calls `next!`, which assigns `counter`. An expression that merely
  // reads `counter` therefore brings in all three. `later-id` calls `other`, so it comes along
  // only when `other` is reached.
  const std::vector<std::string> counter = {
      "(define counter 0)",
      "(define (next!) (set! counter (+ counter 1)) counter)",
      "(define first-id (next!))",
      "(define unused (car '(1)))",
      "(define (other) 5)",
      "(define later-id (begin (other) 1))"};
  const ReachCase cases[] = {
      {"nothing", helpers, "(+ 1 2)", ""},
      {"one procedure waiting for a name", helpers, "(h 1)", "h"},
      {"through others", helpers, "(list (quad 2) 'h)", "sq quad"},
      {"a parameter of the same name is not the definition", helpers, "(g 2)",
       "g"},
      {"a local binding in the expression", helpers,
       "(let ((sq 1) (h 2)) (+ sq h))", ""},
      {"a name no definition defines", helpers, "(list (sq 2) (nowhere 1))",
       "sq"},
      {"a fault of the expression's own leaves it to the compile", helpers,
       "(let ((x)) (sq x))", ""},
      {"a value that acts on one reached runs with it", counter, "(next!)",
       "counter next! first-id"},
      {"whether the expression calls or reads it", counter, "counter",
       "counter next! first-id"},
      {"a value that only reads one reached stays out", counter,
       "(list counter)", "counter next! first-id"},
      {"values that act on nothing reached stay out", counter, "(other)",
       "other later-id"},
      {"nor when nothing is reached", counter, "'(counter)", ""},
      {"a redefinition names what it names now",
       {"(define (a) (b))", "(define (b) 1)", "(define (a) 2)"},
       "(a)",
       "a"},
      {"a definition waited for, then defined",
       {"(define (w) (later 1))", "(define (later x) x)"},
       "(w)",
       "w later"},
      {"set! of a definition", counter, "(set! counter 5)",
       "counter next! first-id"},
  };
  for (const ReachCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reached(c.definitions, c.expression), c.reached);
  }
}

TEST(DefinitionChecker, AnExpressionLeavesTheDefinitionsAsTheyWere) {
  // The expression's set! of f and its name not defined go with it: a
  // later call of f with the wrong count is still refused, and the name is
  // still one that a definition waits for.
  DefinitionChecker checker;
  ASSERT_EQ(checker.add("(define (f x) x)").outcome,
            DefinitionCheck::Outcome::accepted);
  // Position 0 is `f`. `nowhere` has no definition and so no position, and the quoted q1 and q2
  // are data.
  EXPECT_EQ(checker.reached_by("(begin (set! f car) (nowhere '(q1 q2)))"),
            std::vector<int>{0});
  // An assignment to `f` in a kept definition would turn this arity check off, so the refusal
  // shows that the expression's `set!` left no trace.
  const DefinitionCheck call = checker.add("(define (g) (f 1 2))");
  EXPECT_EQ(call.outcome, DefinitionCheck::Outcome::refused);
  EXPECT_EQ(call.message, "f takes 1 argument, given 2");
  const DefinitionCheck free = checker.add("(define (uses) (nowhere))");
  EXPECT_EQ(free.outcome, DefinitionCheck::Outcome::accepted);
  EXPECT_EQ(free.pending, std::vector<std::string>{"nowhere"});
  // Counts `f` and `uses`; the refused `g` was not added.
  EXPECT_EQ(checker.count(), 2);
  EXPECT_TRUE(checker.waiting());
  // The new body names nothing, so replacing `uses` also takes away its wait for `nowhere`.
  ASSERT_EQ(checker.add("(define (uses) 1)").outcome,
            DefinitionCheck::Outcome::accepted);
  EXPECT_FALSE(checker.waiting());
  ASSERT_EQ(checker.add("(define (w) (later 1))").outcome,
            DefinitionCheck::Outcome::accepted);
  EXPECT_TRUE(checker.waiting());
  // Takes the one argument that `w` already passes, so it is accepted and ends the wait. This time
  // the wait ends by a definition, not by a replacement.
  ASSERT_EQ(checker.add("(define (later x) x)").outcome,
            DefinitionCheck::Outcome::accepted);
  EXPECT_FALSE(checker.waiting());
}

}  // namespace
}  // namespace secdr::testing
