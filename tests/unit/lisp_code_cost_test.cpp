// What the compiled code costs: constants the reader cannot take built
// once, library procedures whose deep recursions fit the pool, built-ins
// passed as values no dearer than lambdas around them; and the results of
// the programs that the cheaper code must keep.
#include <gtest/gtest.h>

#include <string>

#include "support/lisp_run.h"

namespace secdr::test {

namespace {

LispRun run_ok(const std::string& source, const std::string& args = "()") {
  LispRun run = compile_and_run(source, args);
  EXPECT_EQ(run.error, "") << source;
  EXPECT_EQ(run.console.find("OUT OF MEMORY"), std::string::npos)
      << source << run.console;
  return run;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++n;
  return n;
}

// A loop of `n` steps that adds `k` at each.
std::string adding_loop(const std::string& k, int n) {
  return "(define (loop i acc) (if (= i " + std::to_string(n) +
         ") acc (loop (+ i 1) (+ acc " + k + "))))\n(define (main) (loop 0 0))";
}

TEST(LispCodeCost, ANumberOutsideSixteenBitsIsBuiltOnce) {
  // Each step of the loop costs the same with 100000 as with 10000: the
  // large number is read from where it was built, not built at each step.
  const LispRun small_100 = run_ok(adding_loop("10000", 100));
  const LispRun large_100 = run_ok(adding_loop("100000", 100));
  const LispRun small_200 = run_ok(adding_loop("10000", 200));
  const LispRun large_200 = run_ok(adding_loop("100000", 200));
  EXPECT_EQ(large_100.result, "10000000");
  EXPECT_EQ(large_200.result, "20000000");
  EXPECT_EQ(small_200.result, "2000000");
  EXPECT_EQ(large_200.cycles - small_200.cycles,
            large_100.cycles - small_100.cycles);
  // Each written twice or more, each built once: hi * 256 * 256 + lo.
  const LispRun thrice = run_ok(
      "(define (f x) (list x 100000)) (define (main) (list 100000 (f 100000) "
      "-70000 -70000))");
  EXPECT_EQ(thrice.result, "(100000 (100000 100000) -70000 -70000)");
  EXPECT_EQ(count_of(thrice.code, "$mul"), 4u) << thrice.code;
}

TEST(LispCodeCost, ConstantsBuiltOnceKeepTheirValues) {
  struct Case {
    const char* source;
    const char* result;
  };
  const Case cases[] = {
      {"(define (main) (list #t '#t '(1 #t) '(70000 . -70000) "
       "'(1 (70000) . -40000)))",
       "(_non_nil _non_nil (1 _non_nil) (70000 . -70000) (1 (70000) . "
       "-40000))"},
      {"(define (main) (list -2147483648 2147483647 32768 -32769 65536))",
       "(-2147483648 2147483647 32768 -32769 65536)"},
      // A value definition reads a constant built before it.
      {"(define big (* 2 100000)) (define (main) (list big (+ big 100000)))",
       "(200000 300000)"},
      // Constants of the library's procedures and of the program's alike.
      {"(define (main) (list (and) (require #t) (member 70000 '(1 70000))))",
       "(_non_nil _non_nil (70000))"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_ok(c.source).result, c.result);
}

TEST(LispCodeCost, LengthOfIotaFitsThePoolAsFarAsAPlainRecursion) {
  // A recursion of one parameter (length) on one of two (iota) reaches
  // 2268 in the default pool when compiled the plainest way.
  for (const char* n : {"2268", "2500"}) {
    const LispRun run = run_ok("(define (main n) (length (iota n)))",
                               std::string("(") + n + ")");
    EXPECT_EQ(run.result, n);
  }
  EXPECT_EQ(run_ok("(define (main) (list (iota 0) (iota -2) (iota 3) "
                   "(iota 3 1) (iota 3 0 5)))")
                .result,
            "(nil nil (0 1 2) (1 2 3) (0 5 10))");
  const LispRun not_a_count =
      compile_and_run("(define (main) (iota 'a))", "()");
  EXPECT_NE(not_a_count.console.find("not _number"), std::string::npos)
      << not_a_count.console;
}

TEST(LispCodeCost, ABuiltInPassedAsAValueCostsNoMoreThanALambdaAroundIt) {
  struct Case {
    const char* passed;  // the built-in passed by name
    const char* lambda;  // the same through a lambda
    const char* result;
  };
  const Case cases[] = {
      {"(fold-left + 0 l)", "(fold-left (lambda (a b) (+ a b)) 0 l)", "15"},
      {"(fold-right * 1 l)", "(fold-right (lambda (a b) (* a b)) 1 l)", "120"},
      {"(fold-left max 0 l)", "(fold-left (lambda (a b) (max a b)) 0 l)", "5"},
      {"(fold-left - 0 l)", "(fold-left (lambda (a b) (- a b)) 0 l)", "-15"},
      {"(map - l)", "(map (lambda (x) (- x)) l)", "(-1 -2 -3 -4 -5)"},
      {"(fold-right list '() l)",
       "(fold-right (lambda (a b) (list a b)) '() l)",
       "(1 (2 (3 (4 (5 nil)))))"},
      {"(map car (map list l))", "(map (lambda (x) (car x)) (map list l))",
       "(1 2 3 4 5)"},
      {"(filter odd? l)", "(filter (lambda (x) (odd? x)) l)", "(1 3 5)"},
      {"(twice + l)", "(twice (lambda (a b) (+ a b)) l)", "(2 4 6 8 10)"},
      {"((curry * 3) 4)", "((curry (lambda (a b) (* a b)) 3) 4)", "12"},
  };
  const std::string procedures =
      "(define (twice f l) (map (lambda (x) (f x x)) l))\n"
      "(define (curry f x) (lambda (y) (f x y)))\n";
  for (const Case& c : cases) {
    const LispRun passed = run_ok(
        procedures + "(define (main l) " + c.passed + ")", "((1 2 3 4 5))");
    const LispRun lambda = run_ok(
        procedures + "(define (main l) " + c.lambda + ")", "((1 2 3 4 5))");
    EXPECT_EQ(passed.result, c.result) << c.passed;
    EXPECT_EQ(lambda.result, c.result) << c.lambda;
    EXPECT_LE(passed.cycles, lambda.cycles) << c.passed;
  }
}

TEST(LispCodeCost, BuiltInsWhoseArityIsNotKnownStayWhole) {
  struct Case {
    const char* source;
    const char* result;
  };
  const Case cases[] = {
      // Called with several numbers of arguments, or kept in a list.
      {"(define (both f) (list (f 1) (f 1 2 3))) (define (main) (both +))",
       "(1 6)"},
      {"(define (main) ((car (list +)) 1 2 3))", "6"},
      {"(define (main) (let ((g max)) (list (g 1) (g 4 9 2))))", "(1 9)"},
      // Handed on to another procedure: that one decides.
      {"(define (go f) (apply1 f 5)) (define (apply1 f x) (f x x x)) "
       "(define (main) (go *))",
       "125"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_ok(c.source).result, c.result);
}

TEST(LispCodeCost, ACalleeNestedTooDeeplyIsRefusedBeforeItIsCopied) {
  // A procedure passed car, whose body nests as deep as its list has
  // elements: the copy made for car is not tried, and the nesting is the
  // compile error it always was.
  std::string source = "(define (f g) (g (list";
  for (int i = 0; i < 100000; ++i) source += " 1";
  source += "))) (define (main) (f car))";
  const LispRun run = compile_and_run(source, "()");
  EXPECT_NE(run.error.find("expression nested too deeply"), std::string::npos)
      << run.error;
}

TEST(LispCodeCost, ProceduresCompiledInPlaceKeepTheirMeaning) {
  struct Case {
    const char* source;
    const char* args;
    const char* result;
  };
  const Case cases[] = {
      // A parameter read inside a lambda is read when the call is made:
      // here before d is given its value.
      {"(define (k x) (lambda () x)) (define c (k d)) (define d 5) "
       "(define (main) (list (c) d))",
       "()", "(nil 5)"},
      // Tests read where the parameter was; a choice in the body.
      {"(define (xor a b) (if a (not b) b)) (define (main x) (list (xor (= x "
       "1) (= x 2)) (xor (= x 1) (= x 1))))",
       "(1)", "(_non_nil nil)"},
      {"(define (pick) (amb 1 2 3)) (define (main) (all-of (list (pick) "
       "(pick))))",
       "()", "((1 1) (2 1) (3 1) (1 2) (2 2) (3 2) (1 3) (2 3) (3 3))"},
      // Unused variables of a let are found for their effects, the last
      // first, as a let's values are.
      {"(define (main) (let ((p (list 0))) (let ((a (set-car! p 1)) (b "
       "(set-car! p 2))) (car p))))",
       "()", "1"},
      {"(define (main) (let ((x 5) (y 'a)) (list x y)))", "()", "(5 a)"},
      // Local procedures built once, and ones that need their procedure's
      // frame.
      {"(define (main n) (define (sq x) (* x x)) (define (f x) (+ x n)) "
       "(list (sq n) (f 1) (let loop ((i 0)) (if (= i 3) i (loop (+ i 1))))))",
       "(4)", "(16 5 3)"},
      {"(define (main l) (list (or (null? l) (null? (cdr l))) (if (and (pair? "
       "l) (null? (cdr l))) 'one 'other)))",
       "((7))", "(_non_nil one)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run_ok(c.source, c.args).result, c.result) << c.source;
}

}  // namespace

}  // namespace secdr::test
