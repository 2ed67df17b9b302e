// The decisions of the calls compiled in place, read from the pass itself:
// which procedures are compiled in place at each site (none inside itself,
// only so deep), which lets need no frame and which of their variables are
// read as their values, and which branches are small enough to copy.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "lisp/analyse.h"
#include "lisp/core.h"
#include "lisp/datum.h"
#include "lisp/expand.h"
#include "lisp/in_place.h"
#include "lisp/library_source.h"

namespace secdr::test {

namespace {

using lisp::Expr;
using Kind = lisp::Expr::Kind;

struct Decided {
  lisp::Arena arena;
  lisp::Program program;
  lisp::CallsInPlace in_place;

  explicit Decided(const std::string& source) {
    program =
        lisp::expand_program(arena, lisp::read_source(lisp::kLibrarySource),
                             lisp::read_source(source));
    lisp::analyse(program);
    in_place = lisp::decide_calls_in_place(program);
  }

  // Each site but the root as the path of procedures compiled in place
  // from the root to it, "f/g".
  std::set<std::string> paths() const {
    std::set<std::string> out;
    for (const lisp::InPlaceSite& s : in_place.sites) {
      if (s.callee == nullptr) continue;
      std::string path = s.callee->name;
      for (const lisp::InPlaceSite* a = s.around; a->callee != nullptr;
           a = a->around)
        path = a->callee->name + "/" + path;
      out.insert(path);
    }
    return out;
  }

  // The first node of the definition `name`'s value, in the order of the
  // source, that is of `kind`.
  const Expr* first(const std::string& name, Kind kind) const {
    for (std::size_t i = 0; i < program.defs.size(); ++i) {
      if (program.defs[i]->name != name) continue;
      std::vector<const Expr*> work{program.inits[i]};
      while (!work.empty()) {
        const Expr* e = work.back();
        work.pop_back();
        if (e->kind == kind) return e;
        for (auto k = e->kids.rbegin(); k != e->kids.rend(); ++k)
          work.push_back(*k);
      }
    }
    return nullptr;
  }
};

TEST(LispInPlace, ProceduresCompiledInPlaceAtEachSite) {
  struct Case {
    const char* source;
    std::set<std::string> paths;
  };
  const Case cases[] = {
      // A small procedure of the program that can neither fail nor call.
      {"(define (f x) (cons x x)) (define (main) (f 1))", {"f"}},
      // One that may fail keeps its call, so that the failure's report
      // names it; a library procedure is compiled in place all the same.
      {"(define (f x) (car x)) (define (main) (f '(1)))", {}},
      {"(define (main x) (abs x))", {"abs"}},
      // An argument that is neither a constant nor a plain variable nor a
      // test of such ones is found once, before a call made.
      {"(define (f x) (cons x x)) (define (main y) (f (car y)))", {}},
      {"(define (f x) (cons x x)) (define (main y) (f (pair? y)))", {"f"}},
      // A procedure that calls itself, and one whose body is too large.
      {"(define (f x) (if (pair? x) (f 1) x)) (define (main) (f 2))", {}},
      {"(define (f x) (list x x x x x x x x x x x x x x x x x x x x x x x x x "
       "x x x x x x)) (define (main) (f 1))",
       {}},
      // Three deep at most: k is not compiled in place inside f/g/h, but
      // is inside g/h, which starts one deeper.
      {"(define (k) 1) (define (h) (lambda () (k))) (define (g) (lambda () "
       "(h))) (define (f) (lambda () (g))) (define (main) ((((f)))))",
       {"f", "f/g", "f/g/h", "g", "g/h", "g/h/k", "h", "h/k", "k"}},
      // Never inside itself: q compiled in place in p holds a call of p
      // that stays a call there.
      {"(define (p) (lambda () (q))) (define (q) (lambda () (p))) "
       "(define (main) ((p)))",
       {"p", "p/q", "q", "q/p"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Decided(c.source).paths(), c.paths) << c.source;
}

TEST(LispInPlace, CallsOfOneProcedureAtOneSiteShareItsSite) {
  const Decided d(
      "(define (f x) (cons x x)) (define (main) (list (f 1) (f 2)))");
  const lisp::InPlaceSite& root = d.in_place.root();
  ASSERT_EQ(root.calls.size(), 2u);
  EXPECT_EQ(root.calls.begin()->second, std::next(root.calls.begin())->second);
  EXPECT_EQ(d.in_place.sites.size(), 2u);
}

TEST(LispInPlace, LetsWithoutFramesAndTheirVariables) {
  // a stands for its constant, c is read nowhere (its value found for its
  // effect), b holds a call's value, which needs a frame.
  const Decided frameless(
      "(define (main y) (let ((a 1) (c (car y))) (cons a a)))");
  const Expr* let = frameless.first("main", Kind::call);
  ASSERT_NE(let, nullptr);
  EXPECT_TRUE(let->frameless);
  EXPECT_TRUE(let->kids[0]->params[0]->read_in_place);
  EXPECT_FALSE(let->kids[0]->params[1]->read_in_place);

  const Decided framed(
      "(define (main y) (let ((a 1) (b (car y))) (cons a b)))");
  EXPECT_FALSE(framed.first("main", Kind::call)->frameless);
  // A variable read in a lambda is read later than the let: it needs its
  // frame.
  const Decided deferred("(define (main y) (let ((a 1)) (lambda () a)))");
  EXPECT_FALSE(deferred.first("main", Kind::call)->frameless);
}

TEST(LispInPlace, BranchesSmallEnoughToCopy) {
  const Decided d(
      "(define (main x) (if (pair? x) (car x) (list x x x x x x x x x x x)))");
  const Expr* e = d.first("main", Kind::if_);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->kids[1]->copyable);
  EXPECT_FALSE(e->kids[2]->copyable);
}

}  // namespace

}  // namespace secdr::test
