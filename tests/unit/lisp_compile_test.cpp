// The compiler end to end in-process: small programs of every form and
// built-in procedure compiled, read back by the machine's reader and run,
// and every compile error with its line, column and message.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "lisp/compiler.h"
#include "support/lisp_run.h"

namespace secdr::test {

namespace {

// One program, the arguments it is run on and the text its result must print as. The tests keep
// these in arrays and hand them one by one to expect_runs, so a new form or built-in is covered by
// adding a row.
struct ProgramCase {
  // It must define main as a procedure, since the compiler rejects a program that does not.
  const char* source;
  // A written list with one element for each parameter of main: "(3 4)" gives x = 3 and y = 4,
  // "((1 2 3))" gives one argument that is itself a list, and "()" suits a main without
  // parameters.
  const char* args;
  // Compared as text, so spacing counts too. False and the empty list both print as nil, and true
  // prints as _non_nil.
  const char* result;
};

// Compiles and runs one case, then checks the error text, whether the machine can read the code,
// and the result, in that order. It must return void because ASSERT_EQ leaves the function with a
// plain return. That return ends this case and not the caller's loop, so the cases after a failed
// one still run.
void expect_runs(const ProgramCase& c) {
  const LispRun run = compile_and_run(c.source, c.args);
  // A program that did not compile has no result worth comparing, so the case stops here and shows
  // the message next to the source.
  ASSERT_EQ(run.error, "") << c.source;
  // An empty string is the passing answer; other text is printed together with the code it is
  // about.
  EXPECT_EQ(machine_reads(run.code), "") << run.code;
  // A mismatch prints the source, the code and at most the last 600 characters of the console. The
  // size test is needed because size() is unsigned: for a console of 200 characters, 200 - 600
  // would wrap to a huge start position and substr would throw std::out_of_range.
  EXPECT_EQ(run.result, c.result)
      << c.source << "\n"
      << run.code
      << run.console.substr(run.console.size() > 600 ? run.console.size() - 600
                                                     : 0);
}

// Beyond syntax, the rows fix which value a form gives. Zero counts as true and nil as false, so
// (if x 'yes 'no) gives yes for 0. An if, unless or cond that selects nothing gives nil, and a
// cond clause without a body gives the value of its test. The forms and and or return the value
// that decided them, so (and 1 2) is 2. Names are folded to lower case: MAIN runs as main and 'ABC
// prints as abc.
TEST(LispPrograms, FormsAndDefinitions) {
  // The let rows tell the binding rules apart. With x = 1 and y = 2, the inner let ((x y) (y x))
  // evaluates both values in the outer scope and gives (2 1). In let* each value sees the names
  // before it, so x = 1, y = 1 + 1 and z = 2 * 10 give (1 2 20).
  const ProgramCase cases[] = {
      {"(define (square x) (* x x)) (define (main x y) (+ (square x) "
       "(square y)))",
       "(3 4)", "25"},
      {"(define (main) 42)", "()", "42"},
      {"(define a 2) (define b (* a 3)) (define (main) (list a b))", "()",
       "(2 6)"},
      // A value definition that calls a procedure defined after it.
      {"(define x (f 4)) (define (f n) (+ n 1)) (define (main) x)", "()", "5"},
      {"(define (main n) (define a (* n 2)) (define b (+ a 1)) "
       "(define (g) (* a b)) (g))",
       "(3)", "42"},
      {"(define (main n) (define (ev? n) (if (= n 0) #t (od? (- n 1)))) "
       "(define (od? n) (if (= n 0) #f (ev? (- n 1)))) (list (ev? n) (od? n)))",
       "(7)", "(nil _non_nil)"},
      {"(define (main) ((lambda (x y) (- x y)) 10 3))", "()", "7"},
      {"(define (main) (let ((x 1) (y 2)) (let ((x y) (y x)) (list x y))))",
       "()", "(2 1)"},
      {"(define (main) (let* ((x 1) (y (+ x 1)) (z (* y 10))) (list x y z)))",
       "()", "(1 2 20)"},
      {"(define (main) (letrec ((f (lambda (n) (if (= n 0) 0 (+ n (f (- n "
       "1))))))) (f 10)))",
       "()", "55"},
      {"(define (main) (letrec* ((a 5) (b (* a a))) b))", "()", "25"},
      {"(define (main n) (let loop ((i 0) (acc '())) (if (= i n) acc (loop "
       "(+ i 1) (cons i acc)))))",
       "(4)", "(3 2 1 0)"},
      {"(define (main x) (if x 'yes 'no))", "(0)", "yes"},
      {"(define (main x) (if x 'yes 'no))", "(nil)", "no"},
      {"(define (main x) (if (> x 1) 'big))", "(0)", "nil"},
      {"(define (f x) (cond ((< x 0) 'neg) ((= x 0) 'zero) (else 'pos))) "
       "(define (main) (list (f -5) (f 0) (f 5)))",
       "()", "(neg zero pos)"},
      {"(define (main) (cond ((assoc 'b '((a 1) (b 2)))) (else 'none)))", "()",
       "(b 2)"},
      {"(define (main) (cond (#f 1)))", "()", "nil"},
      {"(define (main x) (list (when (> x 0) 'a 'b) (unless (> x 0) 'c)))",
       "(1)", "(b nil)"},
      {"(define (main) (list (and) (and 1 2) (and 1 #f 3) (or) (or #f 2) "
       "(or (car '(nil)) (cdr '(1 . 7)))))",
       "()", "(_non_nil 2 nil nil 2 7)"},
      {"(define (main x) (list (or 5 x) (or #f 'nil x) (or (= x 1) 3) (or (< x "
       "1) 3)))",
       "(1)", "(5 1 _non_nil 3)"},
      {"(define (main) (begin 1 2 (list 3)))", "()", "(3)"},
      {"(define (main) (+ 1 (begin (set-car! (list 0) 5) 10)))", "()", "11"},
      {"(define (main) (quote (a (b . c) 5 -7 nil)))", "()",
       "(a (b . c) 5 -7 nil)"},
      {"(define (main) (list 'nil '() #f nil the-empty-stream))", "()",
       "(nil nil nil nil nil)"},
      {"(define (main) (list #t '#t '(1 #t)))", "()",
       "(_non_nil _non_nil (1 _non_nil))"},
      {"(define (MAIN X) (LIST x 'ABC))", "(1)", "(1 abc)"},
      {"(begin (define a 5) (define (f) (* a 2))) (define (main) (define b 1) "
       "(begin (define c (+ b 1)) (define d 3)) (list (f) c d))",
       "()", "(10 2 3)"},
      {"#| a #| nested |# comment |# ; and a line\n(define (main) 1)", "()",
       "1"},
      // Brackets stand for parentheses and end the atom before them.
      {"(define (main) (let ([x 1] [y 2]) [list x y '[a . b]]))", "()",
       "(1 2 (a . b))"},
  };
  for (const ProgramCase& c : cases) expect_runs(c);
}

// `n` value definitions (define vI I), at top level or inside main's body,
// then one that reads the first and the last, and main's list of some.
std::string value_definitions(int n, bool inner) {
  // For n = 3 the definitions are v0 = 0, v1 = 1, v2 = 2 and w = v0 + v2, and main returns (list
  // v0 v1 v2 w), which is (0 1 2 2). n must be at least 1, since both w and the result name v0 and
  // v(n-1).
  std::string defs;
  for (int i = 0; i < n; ++i)
    defs += "(define v" + std::to_string(i) + " " + std::to_string(i) + ")\n";
  // w stands last because it reads values that must already be stored. Using both ends of the
  // sequence makes a value stored in the wrong place show up in the sum.
  defs += "(define w (+ v0 v" + std::to_string(n - 1) + "))\n";
  const std::string result = "(list v0 v" + std::to_string(n / 2) + " v" +
                             std::to_string(n - 1) + " w)";
  // The same text serves both shapes. Inside main the definitions open its body and the list is
  // the body's expression; at top level they stand before main, whose body is then the list alone.
  if (inner) return "(define (main)\n" + defs + result + ")\n";
  return defs + "(define (main) " + result + ")\n";
}

// Checks two things for definitions at top level and again for definitions inside main: 500 of
// them run in the pool that compile_and_run uses when given no size, and the code for 2000 is not
// much more than twice the code for 1000.
TEST(LispPrograms, ManyValueDefinitionsFitThePoolInCodeOfLinearSize) {
  for (const bool inner : {false, true}) {
    const LispRun run = compile_and_run(value_definitions(500, inner), "()");
    ASSERT_EQ(run.error, "") << inner;
    // The machine reports a full pool on its console. Looking for that line before comparing the
    // result tells a lack of cells apart from a wrong value.
    EXPECT_EQ(run.console.find("OUT OF MEMORY"), std::string::npos) << inner;
    // With n = 500 the list is v0 = 0, v250 = 250, v499 = 499 and w = 0 + 499.
    EXPECT_EQ(run.result, "(0 250 499 499)") << inner;
    // Each place is reached from the one before it: twice the definitions,
    // about twice the code (each one's store once walked the frame from
    // its start, so the code grew with their square).
    const lisp::Compiled small =
        lisp::compile(value_definitions(1000, inner), "t.scm");
    const lisp::Compiled large =
        lisp::compile(value_definitions(2000, inner), "t.scm");
    // Sizes mean something only for code that was really produced, so both compilations must
    // succeed before they are compared.
    ASSERT_TRUE(small.ok() && large.ok());
    // A factor of 2.1 in integers, multiplied before the division so that nothing is rounded away
    // early. If the small code has 10,000 characters the large one must stay below 21,000, whereas
    // growth with the square would bring it to about 40,000.
    EXPECT_LT(large.code.size(), small.code.size() * 21 / 10) << inner;
  }
}

// The literals lie on both sides of the signed 16-bit limits and at the signed 32-bit limits, and
// must print as written. Arithmetic wraps at 32 bits: 2147483647 + 1 gives -2147483648, 65536 *
// 65536 is 2 to the power 32 and gives 0, and negating -2147483648 gives the same number back. A
// literal beyond 32 bits is a compile error, which the LispErrors tests cover.
TEST(LispPrograms, NumbersOutsideTheReadersRange) {
  // A large number may be an argument, an element of a nested list or a dotted tail, as -40000 is
  // in (1 (70000) . -40000). The rows cover each of these places, and the last row quotes the same
  // list twice and expects it whole both times.
  const ProgramCase cases[] = {
      {"(define (main) (list -2147483648 2147483647 32768 -32769 32767 "
       "-32768 65536 -65536 100000))",
       "()",
       "(-2147483648 2147483647 32768 -32769 32767 -32768 65536 -65536 "
       "100000)"},
      {"(define (main) '(1 (70000) . -40000))", "()", "(1 (70000) . -40000)"},
      {"(define (main) (+ 2147483647 1))", "()", "-2147483648"},
      {"(define (main) (* 65536 65536))", "()", "0"},
      {"(define (main) (- -2147483648))", "()", "-2147483648"},
      // A list built by $cons beside readable parts that $ldc loads: the
      // parts stay as written.
      {"(define (main) '((40002) (1 . 0)))", "()", "((40002) (1 . 0))"},
      {"(define (main) '((#t) (1 . 0)))", "()", "((_non_nil) (1 . 0))"},
      {"(define (main) '((70000 1) (2 . 3) (4 5)))", "()",
       "((70000 1) (2 . 3) (4 5))"},
      {"(define (main) (list '(a (b . 7) 40000) '(a (b . 7) 40000) '((c) . "
       "#t)))",
       "()", "((a (b . 7) 40000) (a (b . 7) 40000) ((c) . _non_nil))"},
  };
  for (const ProgramCase& c : cases) expect_runs(c);
}

// Division rounds toward zero, remainder takes the sign of the dividend and modulo that of the
// divisor. So -7 and 2 give quotient -3, remainder -1 and modulo 1, while 7 and -2 give -3, 1 and
// -1.
TEST(LispPrograms, Arithmetic) {
  // Calls with few operands have fixed values: (+) is 0, (*) is 1 and (- 5) is -5, while (- 10 1 2
  // 3) subtracts from the left and gives 4. A comparison of several operands needs each
  // neighbouring pair to hold, so (< 1 3 2) is nil. The ordering also takes symbols: a number
  // comes before a symbol, and ab before abc.
  const ProgramCase cases[] = {
      {"(define (main) (list (+) (+ 5) (+ 1 2 3 4) (*) (* 2 3 4) (- 5) "
       "(- 10 1 2 3)))",
       "()", "(0 5 10 1 24 -5 4)"},
      {"(define (main) (list (quotient 7 2) (quotient -7 2) (quotient 7 -2) "
       "(remainder 7 2) (remainder -7 2) (remainder 7 -2) (modulo 7 2) "
       "(modulo -7 2) (modulo 7 -2) (modulo -7 -2) (modulo 6 3)))",
       "()", "(3 -3 -3 1 -1 1 1 1 -1 -1 0)"},
      {"(define (main a b) (list (remainder (+ a 0) (+ b 0)) (modulo (+ a 0) "
       "b)))",
       "(-13 4)", "(-1 3)"},
      {"(define (main) (list (abs -5) (abs 5) (min 3) (min 4 2 8) (max 4 2 8) "
       "(max -1 -2)))",
       "()", "(5 5 3 2 8 -1)"},
      {"(define (main) (list (= 1 1) (= 1 2) (< 1 2) (< 2 1) (> 2 1) (<= 2 2) "
       "(<= 3 2) (>= 2 2) (>= 1 2) (< 1 2 3) (< 1 3 2) (= 2 2 2)))",
       "()",
       "(_non_nil nil _non_nil nil _non_nil _non_nil nil _non_nil nil "
       "_non_nil nil _non_nil)"},
      {"(define (main) (list (zero? 0) (zero? 3) (positive? 3) (positive? 0) "
       "(negative? -1) (negative? 0) (even? 4) (even? -3) (odd? -3) (odd? "
       "0)))",
       "()",
       "(_non_nil nil _non_nil nil _non_nil nil _non_nil nil _non_nil nil)"},
      {"(define (main) (list (< 5 'a) (< 'a 5) (< 'ab 'abc)))", "()",
       "(_non_nil nil _non_nil)"},
  };
  for (const ProgramCase& c : cases) expect_runs(c);
}

// Misses give nil: member and assoc return it when nothing matches. Both compare by structure, so
// (member '(b) '(a (b) c)) finds the tail ((b) c), and eq? likewise holds for two separately built
// lists (1 2).
TEST(LispPrograms, ListsAndTests) {
  // Subtraction and cons show the direction of a fold, which + would hide. Over (1 2 3) from 0,
  // fold-left gives ((0 - 1) - 2) - 3 = -6 and fold-right gives 1 - (2 - (3 - 0)) = 2. iota takes
  // a count, then an optional start and step: (iota 3 0 5) is (0 5 10).
  const ProgramCase cases[] = {
      {"(define (main l) (list (car l) (cdr l) (cadr l) (cddr l) (caddr l) "
       "(cdddr l) (cadddr l) (cddddr l)))",
       "((1 2 3 4 5))", "(1 (2 3 4 5) 2 (3 4 5) 3 (4 5) 4 (5))"},
      {"(define (main l) (list (caar l) (cdar l) (caaar l) (cdadr l) (caadr l) "
       "(cadar l) (caaaar l)))",
       "((((((1) 2) 3) 4) (5 6) 7))", "((((1) 2) 3) (4) ((1) 2) (6) 5 4 (1))"},
      {"(define (main) (list (length '()) (length '(a b c)) (append) (append "
       "'(1)) (append '(1 2) '(3)) (append '(1) '() '(2 3) '(4))))",
       "()", "(0 3 nil (1) (1 2 3) (1 2 3 4))"},
      {"(define (main) (list (reverse '(1 2 3)) (list-ref '(a b c) 2) "
       "(list-tail '(a b c) 1)))",
       "()", "((3 2 1) c (b c))"},
      {"(define (main) (list (map (lambda (x) (* x x)) '(1 2 3)) (map car "
       "'((a) (b))) (filter odd? '(1 2 3 4 5))))",
       "()", "((1 4 9) (a b) (1 3 5))"},
      {"(define (main) (list (fold-left - 0 '(1 2 3)) (fold-right - 0 '(1 2 "
       "3)) (fold-left cons '() '(1 2)) (fold-right cons '() '(1 2))))",
       "()", "(-6 2 ((nil . 1) . 2) (1 2))"},
      {"(define (main) (list (member 2 '(1 2 3)) (member 9 '(1 2)) (member "
       "'(b) '(a (b) c)) (assoc 2 '((1 . a) (2 . b))) (assoc 3 '((1 . a)))))",
       "()", "((2 3) nil ((b) c) (2 . b) nil)"},
      {"(define (main) (list (iota 4) (iota 3 1) (iota 3 0 5) (iota 0)))", "()",
       "((0 1 2 3) (1 2 3) (0 5 10) nil)"},
      {"(define (main) (let ((p (list 1 2))) (set-car! p 9) p))", "()",
       "(9 2)"},
      {"(define (main) (list (null? '()) (null? '(1)) (pair? '(1)) (pair? 1) "
       "(atom? 1) (atom? '(1)) (number? 1) (number? 'a) (symbol? 'a) "
       "(symbol? 1) (not #f) (not 0) (eq? '(1 2) (list 1 2)) (equal? 'a "
       "'b)))",
       "()",
       "(_non_nil nil _non_nil nil _non_nil nil _non_nil nil _non_nil nil "
       "_non_nil nil _non_nil nil)"},
      // Built-in procedures as values.
      {"(define (main) (list (fold-left + 0 '(1 2 3)) (map - '(1 2)) (map "
       "cadr '((1 2) (3 4))) ((lambda (f) (f 1 2 3)) list) ((lambda (f) (f 7 "
       "2)) quotient) ((lambda (f) (f 3 1)) >) (map abs '(-1 2)) ((lambda (f) "
       "(f 10 1 2)) -) ((lambda (f) (f)) *)))",
       "()", "(6 (-1 -2) (2 4) (1 2 3) 3 _non_nil (1 2) 7 1)"},
  };
  for (const ProgramCase& c : cases) expect_runs(c);
}

// The library's recursions over lists take two elements a call, and
// all-of's list is turned around two values a call: lists of every length
// up to five, both parities, and a value found first or second in a call.
TEST(LispPrograms, LibraryRecursionsOnEveryLength) {
  // In the first row ls is a single argument holding six lists, of lengths 0 to 5, and each yields
  // nine results. For (1 2 3) the folds give -6 and 2, (member 3 l) gives (3), and the searches
  // for 4 and 9 give nil. The assoc searches (map list l), whose entries are one-element lists, so
  // a hit prints as (4).
  const ProgramCase cases[] = {
      {"(define (main ls) (map (lambda (l) (list (length l) (reverse l) "
       "(append l '(x)) (fold-left - 0 l) (fold-right - 0 l) (member 3 l) "
       "(member 4 l) (member 9 l) (assoc 4 (map list l)))) ls))",
       "((() (1) (1 2) (1 2 3) (1 2 3 4) (1 2 3 4 5)))",
       "((0 nil (x) 0 0 nil nil nil nil) "
       "(1 (1) (1 x) -1 1 nil nil nil nil) "
       "(2 (2 1) (1 2 x) -3 -1 nil nil nil nil) "
       "(3 (3 2 1) (1 2 3 x) -6 2 (3) nil nil nil) "
       "(4 (4 3 2 1) (1 2 3 4 x) -10 -2 (3 4) (4) nil (4)) "
       "(5 (5 4 3 2 1) (1 2 3 4 5 x) -15 3 (3 4 5) (4 5) nil (4)))"},
      {"(define (main) (list (append '(1 2 3) '(4) '(5 6)) (fold-left cons "
       "'() '(1 2 3)) (fold-right cons '(z) '(1 2 3)) (assoc 'c '((a 1) (b "
       "2) (c 3)))))",
       "()", "((1 2 3 4 5 6) (((nil . 1) . 2) . 3) (1 2 3 z) (c 3))"},
      // amb as a tree of choice points keeps the order of the values.
      {"(define (main) (list (all-of (amb)) (all-of (amb 1)) (all-of (amb 1 "
       "2)) (all-of (amb 1 2 3 4 5 6 7 8 9))))",
       "()", "(nil (1) (1 2) (1 2 3 4 5 6 7 8 9))"},
      {"(define (main) (all-of (let ((a (amb 1 2 3 4 5)) (b (amb 1 2 3 4 5 "
       "6 7))) (require (= (+ a b) 8)) (list a b))))",
       "()", "((5 3) (4 4) (3 5) (2 6) (1 7))"},
  };
  for (const ProgramCase& c : cases) expect_runs(c);
}

// amb goes on with its first value and moves to the next when something later fails; with none
// left the program's result is the word fail. all-of gathers the values of the whole search, and
// gives nil when there are none. The row with count and seen shows the two assignments side by
// side: at the third try count has been restored twice and is 1, while seen has kept its changes
// and is 3.
TEST(LispPrograms, ChoiceAndAssignment) {
  // The two rows with total depend on amb being evaluated before total is read. With
  // permanent-set! each retry sees the sum so far, 0 + 1, 1 + 2 and 3 + 3, giving (1 3 6); with
  // set! total is back at 0 each time, giving (1 2 3). Order also differs by form: let bindings
  // choose the last one first, so a varies fastest, while definitions in a body run from first to
  // last, so b varies fastest.
  const ProgramCase cases[] = {
      {"(define (main) (amb 1 2))", "()", "1"},
      {"(define (main) (let ((x (amb 1 2 3))) (require (> x 2)) x))", "()",
       "3"},
      {"(define (main) (amb))", "()", "fail"},
      {"(define (main) (let ((x (amb 1 2))) (require (> x 5)) x))", "()",
       "fail"},
      {"(define (main) (fail))", "()", "fail"},
      {"(define (main) (all-of (amb 1 2 3)))", "()", "(1 2 3)"},
      {"(define (main) (all-of (let ((a (amb 1 2)) (b (amb 'x 'y))) (list a "
       "b))))",
       "()", "((1 x) (2 x) (1 y) (2 y))"},
      {"(define (main) (all-of (amb)))", "()", "nil"},
      {"(define (main) (list (all-of (amb 1 2)) (all-of (amb 3 4))))", "()",
       "((1 2) (3 4))"},
      // An all-of inside a search that backtracks over it.
      {"(define (main) (let ((k (amb 1 2))) (require (= k 2)) (all-of (amb k "
       "(* k 10)))))",
       "()", "(2 20)"},
      // set! is undone when the search backtracks past it,
      // permanent-set! is not.
      {"(define (main) (let ((count 0) (seen 0)) (let ((x (amb 1 2 3))) "
       "(set! count (+ count 1)) (permanent-set! seen (+ seen 1)) (require "
       "(= x 3)) (list count seen))))",
       "()", "(1 3)"},
      {"(define total 0) (define (main) (all-of (begin (set! total (+ total "
       "(amb 1 2 3))) total)))",
       "()", "(1 2 3)"},
      {"(define total 0) (define (main) (all-of (begin (permanent-set! total "
       "(+ total (amb 1 2 3))) total)))",
       "()", "(1 3 6)"},
      // all-of fails after its value, so a set! inside it is undone even
      // when the program makes no other choice, and whether some dead code
      // makes one does not matter.
      {"(define g 0) (define (main) (let ((r (all-of (set! g 7)))) (list r "
       "g)))",
       "()", "((7) 0)"},
      {"(define g 0) (define (unused) (amb 1 2)) (define (main) (let ((r "
       "(all-of (set! g 7)))) (list r g)))",
       "()", "((7) 0)"},
      {"(define g 0) (define (bump) (set! g (+ g 1)) g) (define (main) (let "
       "((r (all-of (bump)))) (list r g)))",
       "()", "((1) 0)"},
      {"(define g 0) (define (main) (let ((r (all-of (permanent-set! g 7)))) "
       "(list r g)))",
       "()", "((7) 7)"},
      {"(define (main x) (set! x (+ x 1)) (set! x (* x 2)) x)", "(4)", "10"},
      {"(define (make-counter) (let ((n 0)) (lambda () (set! n (+ n 1)) n))) "
       "(define (main) (let ((c (make-counter))) (c) (c) (c)))",
       "()", "3"},
      {"(define (main) (let ((x 1)) (list (set! x 5) x)))", "()", "(5 1)"},
      // set-car! changes survive backtracking.
      {"(define (main) (let ((box (list 0))) (let ((x (amb 1 2 3))) "
       "(set-car! box (+ (car box) x)) (require (= x 3)) (car box))))",
       "()", "6"},
      {"(define (require p) (if (not p) (amb) 'ok)) (define (main) (let ((x "
       "(amb 1 2))) (list (require (= x 2)) x)))",
       "()", "(ok 2)"},
      // A choice inside value definitions: a retry stores the values after
      // it into their own places again.
      {"(define (main) (define a (amb 3 5)) (define b 1) (require (= a 5)) "
       "(list a b))",
       "()", "(5 1)"},
      {"(define (main) (all-of (letrec ((a (amb 3 5)) (b 1)) (list a b))))",
       "()", "((3 1) (5 1))"},
      {"(define a (amb 3 5)) (define b 1) (define (main) (require (= a 5)) "
       "(list a b))",
       "()", "(5 1)"},
      {"(define (pick) (amb 1 2 3)) (define (main) (define a 0) (define b "
       "(pick)) (define f (lambda () b)) (define c (* b 10)) (require (> b "
       "2)) (list a b (f) c))",
       "()", "(0 3 3 30)"},
      {"(define (main) (all-of (let () (define a (amb 1 2)) (define b (amb "
       "'x 'y)) (define c (list a b)) c)))",
       "()", "((1 x) (1 y) (2 x) (2 y))"},
  };
  for (const ProgramCase& c : cases) expect_runs(c);
}

// The order is visible to programs in two ways: in the sequence of all-of's results, and in what
// one argument sees of another's set-car!. Besides calls of defined procedures, the rows hold -,
// <, quotient, list and cons to the same order, so a shorter code sequence for one of these must
// keep it.
TEST(LispPrograms, EvaluationOrderIsLastArgumentFirst) {
  // For (- (amb 10 20) (amb 1 2)) the second operand is fixed at 1 while the first runs through 10
  // and 20, then becomes 2: 9, 19, 8, 18. In the last row the second operand stores 7 in the pair
  // before the first reads it, so the result is 7 - 0; evaluation from the left would give 0.
  const ProgramCase cases[] = {
      // The last argument's choice is made first, so the first varies
      // fastest.
      {"(define (f a b) (list a b)) (define (main) (all-of (f (amb 1 2) (amb "
       "'a 'b))))",
       "()", "((1 a) (2 a) (1 b) (2 b))"},
      {"(define (main) (all-of (- (amb 10 20) (amb 1 2))))", "()",
       "(9 19 8 18)"},
      {"(define (main) (all-of (< (amb 1 5) (amb 3 4))))", "()",
       "(_non_nil nil _non_nil nil)"},
      {"(define (main) (all-of (quotient (amb 10 20) (amb 2 5))))", "()",
       "(5 10 2 4)"},
      {"(define (main) (let ((p (list 0))) (list (begin (set-car! p 1) (car "
       "p)) (begin (set-car! p 2) (car p)))))",
       "()", "(1 2)"},
      {"(define (main) (let ((p (list 0))) (cons (car p) (begin (set-car! p "
       "7) 0))))",
       "()", "(7 . 0)"},
      {"(define (main) (let ((p (list 0))) (- (car p) (begin (set-car! p 7) "
       "0))))",
       "()", "7"},
  };
  for (const ProgramCase& c : cases) expect_runs(c);
}

// ints calls itself without an end test, so taking five elements finishes only because cons-stream
// leaves its second operand unevaluated until stream-cdr asks for it.
TEST(LispPrograms, DelayAndStreams) {
  // The (2 1) row joins two rules. Forcing does not remember a value, so the second force counts
  // again, and list evaluates its last argument first, so the rightmost force is the one that
  // gives 1.
  const ProgramCase cases[] = {
      {"(define (main) (force (delay (* 6 7))))", "()", "42"},
      {"(define (ints n) (cons-stream n (ints (+ n 1)))) (define (take s k) "
       "(if (= k 0) '() (cons (stream-car s) (take (stream-cdr s) (- k 1))))) "
       "(define (main) (take (ints 1) 5))",
       "()", "(1 2 3 4 5)"},
      {"(define (main) (list (stream-null? the-empty-stream) (stream-null? "
       "(cons-stream 1 2))))",
       "()", "(_non_nil nil)"},
      // A recipe runs again each time it is forced.
      {"(define (main) (let ((n (list 0))) (let ((r (delay (begin (set-car! "
       "n (+ (car n) 1)) (car n))))) (list (force r) (force r)))))",
       "()", "(2 1)"},
      {"(define (main) (map force (list (delay 1) (delay 2))))", "()", "(1 2)"},
  };
  for (const ProgramCase& c : cases) expect_runs(c);
}

// Break is checked in two places, since it both writes its values into the run's result and makes
// the machine report a breakpoint on the console.
TEST(LispPrograms, BreakWritesBothValues) {
  const LispRun run = compile_and_run("(define (main) (break 'a '(b)))", "()");
  ASSERT_EQ(run.error, "");
  // The two values follow each other without a separator: a, then (b).
  EXPECT_EQ(run.result, "a(b)");
  EXPECT_NE(run.console.find("[eval] _BKPT reached."), std::string::npos);
}

// Errors that show up at run time are reported by the machine in its own words. The test looks for
// those lines on the console and makes no claim about the result.
TEST(LispPrograms, MachineFailuresStayTheMachines) {
  // The divisor comes in as an argument, so the source itself holds no zero that could be noticed
  // while compiling.
  const LispRun div =
      compile_and_run("(define (main x) (quotient 1 x))", "(0)");
  EXPECT_NE(div.console.find("[do_div] ZERO DIVIDE ATTEMPT!"),
            std::string::npos);
  // main takes two parameters but the argument list has one element. Reaching for y runs off the
  // end of that list, which the machine reports as a car of something that is not a pair.
  const LispRun few = compile_and_run("(define (main x y) y)", "(1)");
  EXPECT_NE(few.console.find("[car] arg not _pair!"), std::string::npos);
}

// The compiled code stores into cells that collections have retained
// (frames changed by set! and definitions, the box of all-of): in any pool
// a program gives its result or the machine's out-of-memory line.
TEST(LispPrograms, AnyPoolSizeGivesTheResultOrRunsOut) {
  // The first program assigns a global in a loop and gives 0 + 1 + ... + 59 = 1770. The second
  // finds the ten ways to place five queens: pick tries the columns lo to hi by failing past hi,
  // safe? compares a column with the earlier ones at distance d, and place conses each new column
  // in front, so a solution lists the last row first.
  const ProgramCase cases[] = {
      {"(define total 0) (define (main n) (let loop ((i 0)) (when (< i n) "
       "(set! total (+ total i)) (loop (+ i 1)))) total)",
       "(60)", "1770"},
      {"(define (queens n) (let place ((row 1) (placed '())) (if (> row n) "
       "placed (let ((col (pick 1 n))) (require (safe? col placed 1)) (place "
       "(+ row 1) (cons col placed)))))) (define (pick lo hi) (require (<= lo "
       "hi)) (amb lo (pick (+ lo 1) hi))) (define (safe? c p d) (or (null? "
       "p) (and (not (= c (car p))) (not (= (abs (- c (car p))) d)) (safe? c "
       "(cdr p) (+ d 1))))) (define (main n) (all-of (queens n)))",
       "(5)",
       "((4 2 5 3 1) (3 5 2 4 1) (5 3 1 4 2) (4 1 3 5 2) (5 2 4 1 3) (1 4 2 "
       "5 3) (2 5 3 1 4) (1 3 5 2 4) (3 1 4 2 5) (2 4 1 3 5))"},
  };
  for (const ProgramCase& c : cases) {
    // The result must first be reached without a size given. Otherwise a program that ran out of
    // memory at each size below would pass the loop without ever giving its value.
    expect_runs(c);
    // Tries 31 pool sizes: 700, 813, 926 and so on up to 4090. A different size moves the points
    // at which the pool fills, so a fault in one collection may appear at some sizes and not at
    // others.
    for (int cells = 700; cells <= 4200; cells += 113) {
      const LispRun run = compile_and_run(c.source, c.args, cells);
      // The right answer is accepted at any size; there is no fixed size from which the program
      // must succeed.
      if (run.result == c.result) continue;
      // Otherwise the result must be empty and the console must hold the out-of-memory line. A
      // wrong value fails even if that line is present, and an empty result fails without it.
      EXPECT_TRUE(run.result.empty() &&
                  run.console.find("] OUT OF MEMORY!") != std::string::npos)
          << cells << " cells: " << run.result << "\n"
          << run.console.substr(
                 run.console.size() > 300 ? run.console.size() - 300 : 0);
    }
  }
}

// Compiles one source twice in the same process under different file names. Equal code shows that
// neither the file name nor anything left over from the first compilation changes the output.
TEST(LispPrograms, SameSourceSameCode) {
  const char* source =
      "(define (main n) (all-of (let ((x (amb 1 2 n))) (require (odd? x)) "
      "x)))";
  const lisp::Compiled a = lisp::compile(source, "a.scm");
  const lisp::Compiled b = lisp::compile(source, "b.scm");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.code, b.code);
}

// Every procedure of the library as a value: all of the library compiles
// into code the machine reads and runs.
TEST(LispPrograms, WholeLibraryAsValues) {
  // The list is kept by hand: a procedure added to the library is not covered until its name is
  // added here. The first 30 names are the car and cdr combinations of one to four steps.
  const char* names[] = {"car",        "cdr",        "caar",
                         "cadr",       "cdar",       "cddr",
                         "caaar",      "caadr",      "cadar",
                         "caddr",      "cdaar",      "cdadr",
                         "cddar",      "cdddr",      "caaaar",
                         "caaadr",     "caadar",     "caaddr",
                         "cadaar",     "cadadr",     "caddar",
                         "cadddr",     "cdaaar",     "cdaadr",
                         "cdadar",     "cdaddr",     "cddaar",
                         "cddadr",     "cdddar",     "cddddr",
                         "cons",       "set-car!",   "list",
                         "length",     "append",     "reverse",
                         "list-tail",  "list-ref",   "map",
                         "filter",     "fold-left",  "fold-right",
                         "member",     "assoc",      "iota",
                         "+",          "*",          "-",
                         "quotient",   "remainder",  "modulo",
                         "abs",        "min",        "max",
                         "=",          "<",          ">",
                         "<=",         ">=",         "zero?",
                         "positive?",  "negative?",  "even?",
                         "odd?",       "null?",      "pair?",
                         "atom?",      "number?",    "symbol?",
                         "not",        "eq?",        "equal?",
                         "fail",       "require",    "force",
                         "stream-car", "stream-cdr", "stream-null?",
                         "break"};
  // The program is (define (main) (length (list car cdr ... break))). Standing as arguments, the
  // names are taken as values, so each procedure must be present in the code although main calls
  // just length and list.
  std::string source = "(define (main) (length (list";
  for (const char* n : names) source += std::string(" ") + n;
  source += ")))";
  const LispRun run = compile_and_run(source, "()");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(machine_reads(run.code), "");
  // The expected length comes from the array itself, so it follows when a name is added; the 79
  // names here must give 79.
  EXPECT_EQ(run.result, std::to_string(std::size(names)));
  // Having the code present does not show that it works, so these rows call some of the procedures
  // through a lambda parameter. Those with a variable count are tried with more than one, as iota
  // is with (2 1), giving (1 2), and with (3 1 2), giving (1 3 5). A pair built from 1 and (delay
  // 2) serves as a stream, and fail called as a value makes amb move on to 4.
  const ProgramCase values[] = {
      {"(define (main) (list ((lambda (f) (f 1 2 3)) +) ((lambda (f) (f 2 3 "
       "4)) *) ((lambda (f) (f 5)) -) ((lambda (f) (f '(1) '(2) '(3))) "
       "append) ((lambda (f) (f 3 1 2)) min) ((lambda (f) (f 3 1 2)) max) "
       "((lambda (f) (f 2 1)) iota) ((lambda (f) (f 3 1 2)) iota) ((lambda "
       "(f) (f -7 2)) modulo) ((lambda (f) (f -7 2)) remainder) ((lambda (f) "
       "(f '(1 2 3) 1)) list-ref)))",
       "()", "(6 24 -5 (1 2 3) 1 3 (1 2) (1 3 5) 1 -1 2)"},
      {"(define (main) (let ((s ((lambda (c) (c 1 (delay 2))) cons))) (list "
       "((lambda (f) (f s)) stream-car) ((lambda (f) (f s)) stream-cdr) "
       "((lambda (f) (f (delay 3))) force) ((lambda (f) (f s)) "
       "stream-null?))))",
       "()", "(1 2 3 nil)"},
      {"(define (main) (all-of (let ((x (amb 1 2 3))) ((lambda (r) (r (odd? "
       "x))) require) x)))",
       "()", "(1 3)"},
      {"(define (main) (list (amb ((lambda (f) (f)) fail) 4)))", "()", "(4)"},
  };
  for (const ProgramCase& c : values) expect_runs(c);
}

// Only the library procedures a program reaches are in its code.
TEST(LispPrograms, LibraryOnlyWhenReached) {
  const lisp::Compiled plain = lisp::compile("(define (main) 1)", "t.scm");
  const lisp::Compiled with_map =
      lisp::compile("(define (main) (map car '((1))))", "t.scm");
  ASSERT_TRUE(plain.ok() && with_map.ok());
  // The limit is in characters of code and leaves a program that returns a constant no room for
  // library procedures. If the compiler's fixed opening code grows on purpose, this number has to
  // grow with it.
  EXPECT_LT(plain.code.size(), 160u) << plain.code;
  EXPECT_EQ(plain.code.find("$sor"), std::string::npos);
  // The counterpart of the limit above: using map must add more than 60 characters, which shows
  // that the small size comes from leaving procedures out and not from library code being missing
  // altogether.
  EXPECT_GT(with_map.code.size(), plain.code.size() + 60);
}

// Calls through procedure values run as before with every count their
// procedures take. Where only values of the call's count can reach a call,
// the code has no check; elsewhere each procedure that may be called there
// begins with the counts it takes ("$ldc (0 (nil))" for one argument, a
// pair at every count for one of the whole argument list).
struct CountCase {
  const char* source;
  const char* args;
  const char* result;
  // Whether the compiled code must contain a list of accepted counts. It says nothing about the
  // result, which has to be right either way.
  bool checked;
};

// Each program is run for its result and then compiled again to search its code, since expect_runs
// gives nothing back.
TEST(LispPrograms, CallsThroughValuesAreCheckedWhereACountMayDiffer) {
  // In the unchecked rows each procedure that can reach a call fits it: app passes two arguments,
  // and +, cons and the lambda all take two. The checked rows mix counts in one list or one
  // result. In the last row + is the procedure that runs, and 1 + 2 + ... + 100 gives 5050, but
  // the list it comes from also holds a lambda of one argument, so the check is still expected.
  const CountCase cases[] = {
      {"(define (main l) (map (lambda (x) (* x x)) l))", "((1 2 3))", "(1 4 9)",
       false},
      {"(define (adder k) (lambda (x) (+ x k))) (define (compose f g) "
       "(lambda (x) (f (g x)))) (define (main) ((compose (adder 1) (adder "
       "2)) 3))",
       "()", "6", false},
      {"(define (app f) (f 1 2)) (define (main) (list (app +) (app cons) "
       "(app (lambda (a b) (- a b)))))",
       "()", "(3 (1 . 2) -1)", false},
      {"(define (sq x) (* x x)) (define (main) (let ((fs (list sq + (lambda "
       "(a b) (- a b))))) (list ((car fs) 3) ((cadr fs) 1 2 3) ((caddr fs) "
       "9 4) ((cadr fs)))))",
       "()", "(9 6 5 0)", true},
      {"(define (pick n) (if (= n 0) (lambda (x) x) (lambda (a b) (+ a b)))) "
       "(define (main) (list ((pick 0) 7) ((pick 1) 3 4)))",
       "()", "(7 7)", true},
      {"(define (loop f n acc) (if (= n 0) acc (loop f (- n 1) (f acc n)))) "
       "(define (main) (let ((fs (list + (lambda (x) x)))) (loop (car fs) "
       "100 0)))",
       "()", "5050", true},
  };
  // Matches a $ldc of a list whose position stands for the count: 0 where a count is not taken,
  // (nil) where it is. One argument is (0 (nil)) and two arguments (0 0 (nil)). The list has to
  // end in (nil), which keeps other constants from matching by chance.
  const std::regex counts(R"(\$ldc \((0 |\(nil\) )*\(nil\)\))");
  for (const CountCase& c : cases) {
    expect_runs({c.source, c.args, c.result});
    const lisp::Compiled compiled = lisp::compile(c.source, "t.scm");
    ASSERT_TRUE(compiled.ok()) << c.source;
    EXPECT_EQ(std::regex_search(compiled.code, counts), c.checked)
        << c.source << "\n"
        << compiled.code;
  }
}

// A chain of procedures that hand closures to each other: followed to the
// end when short, so that nothing is checked; too long to follow, every
// call through a value is checked and every lambda begins with its counts,
// and the program gives the same result.
TEST(LispPrograms, AProgramTooLongToFollowChecksEveryCallThroughAValue) {
  // Matches the code of (lambda (a) a) when it begins with its counts: the list for one argument,
  // then loading that argument and returning it. Without the check the $ldc part is absent and the
  // pattern does not match.
  const std::regex counted(R"(\$ldc \(0 \(nil\)\) \$ld \(0 \. 0\) \$rtn)");
  // The two lengths stand on either side of the compiler's limit for following closures: 20 must
  // be followed to the end, 400 must not.
  for (const int n : {20, 400}) {
    // Procedure fI returns the one-argument lambda when x is 0; otherwise it passes g a
    // two-argument lambda that calls the next procedure with x - 1. The remainder by n makes the
    // last one call f0, so the chain closes into a ring and no name is left undefined.
    std::string source;
    for (int i = 0; i < n; ++i)
      source += "(define (f" + std::to_string(i) +
                " g x) (if (= x 0) (lambda (a) a) (g (lambda (a b) (f" +
                std::to_string((i + 1) % n) + " g (- x 1))) x)))\n";
    // The run stays short however long the chain is. With x = 1, f0 hands its lambda to the given
    // procedure, which calls it, and f1 with x = 0 returns the identity, applied to 2. The last
    // procedure starts with x = 0 and returns the identity at once, applied to 3. Together that is
    // (2 3).
    source += "(define (main) (list ((f0 (lambda (h y) (h 1 y)) 1) 2) ((f" +
              std::to_string(n - 1) + " (lambda (h y) (h 1 y)) 0) 3)))";
    // The pool size is given here, in cells, so that the program with 400 procedures is judged by
    // its code and result and not by the usual pool.
    const LispRun run = compile_and_run(source, "()", 200000);
    ASSERT_EQ(run.error, "") << n;
    EXPECT_EQ(run.result, "(2 3)") << n;
    // The check is expected for 400 and must be absent for 20, so one comparison covers both
    // directions.
    EXPECT_EQ(std::regex_search(run.code, counted), n > 20) << n;
  }
}

struct ErrorCase {
  // A std::string and not a character pointer, because some rows build their source from repeated
  // characters.
  std::string source;
  // The whole text of the error: file, line, column and message. Lines and columns are counted
  // from 1.
  std::string line;
};

// The first error decides the outcome of a compilation, so each source is written to contain the
// one it is about. Changing the wording of a message, or the place it points at, means changing
// its row here.
TEST(LispErrors, EachWithLineColumnAndMessage) {
  // Many rows say column 16 because "(define (main) " is 15 characters long and the body starts
  // after it. An unclosed parenthesis is reported at the innermost one still open, so in the
  // second row it is (list at 2:3 and not the define at 1:1. A wrong closer is reported at the
  // closer, a call with a wrong count at its opening parenthesis, a repeated name at the second
  // use, and a program without main at 1:1.
  const ErrorCase cases[] = {
      {"(define (main) 1",
       "t.scm:1:1: error: unbalanced parenthesis: '(' is "
       "not closed"},
      {"(define (main)\n  (list 1 (+ 2 3)\n",
       "t.scm:2:3: error: unbalanced "
       "parenthesis: '(' is not closed"},
      {"(define (main) 1))", "t.scm:1:18: error: unexpected ')'"},
      {"(define (main) 1)]", "t.scm:1:18: error: unexpected ']'"},
      {"(define (main) [+ 1 2)", "t.scm:1:22: error: ')' closes '['"},
      {"(define (main) '[a . b)",
       "t.scm:1:23: error: expected ']' after the datum that follows '.'"},
      {"(define (main) [car 1",
       "t.scm:1:16: error: unbalanced parenthesis: '[' is not closed"},
      {"(define (f) 1)", "t.scm:1:1: error: the program defines no main"},
      {"", "t.scm:1:1: error: the program defines no main"},
      {"(define main 5)",
       "t.scm:1:9: error: main must be defined as a "
       "procedure"},
      {"(define (main) y)", "t.scm:1:16: error: unbound variable: y"},
      {"(define (main) (car 1 2))",
       "t.scm:1:16: error: car takes 1 argument, "
       "given 2"},
      {"(define (main) (-))",
       "t.scm:1:16: error: - takes at least 1 "
       "argument, given 0"},
      {"(define (f a b) a) (define (main) (f 1))",
       "t.scm:1:35: error: f takes 2 arguments, given 1"},
      {"(define (main) (map car))",
       "t.scm:1:16: error: map takes 2 "
       "arguments, given 1"},
      {"(define (main) (let ((f (lambda (x) x))) (f)))",
       "t.scm:1:42: error: f takes 1 argument, given 0"},
      {"(define (main) 'a+b)",
       "t.scm:1:17: error: the machine cannot read "
       "the quoted symbol a+b: a symbol must begin "
       "with a letter and go on with letters, "
       "digits and ! - ? _"},
      {"(define (main) '(ok -x))",
       "t.scm:1:21: error: the machine cannot "
       "read the quoted symbol -x: a symbol must "
       "begin with a letter and go on with "
       "letters, digits and ! - ? _"},
      {"(define (main) 2147483648)",
       "t.scm:1:16: error: integer 2147483648 "
       "is outside -2147483648..2147483647"},
      {"(define (main) -2147483649)",
       "t.scm:1:16: error: integer "
       "-2147483649 is outside "
       "-2147483648..2147483647"},
      {"(define (main) 1.5)",
       "t.scm:1:16: error: only integers are "
       "supported: 1.5"},
      {"(define (main) 1/2)",
       "t.scm:1:16: error: only integers are "
       "supported: 1/2"},
      {"(define (main) \"s\")",
       "t.scm:1:16: error: strings are not "
       "supported"},
      {"(define (main) (if))",
       "t.scm:1:16: error: bad if: expected (if test "
       "then [else])"},
      {"(define (main) (if 1 2 3 4))",
       "t.scm:1:16: error: bad if: expected "
       "(if test then [else])"},
      {"(define (main) (lambda (x . y) x))",
       "t.scm:1:29: error: a procedure "
       "takes a fixed number of "
       "arguments: rest parameters are "
       "not supported"},
      {"(define (main) (let ((x)) x))",
       "t.scm:1:22: error: bad let binding: "
       "expected (name value)"},
      {"(define (main) (do ((i 0)) (#t 1)))",
       "t.scm:1:17: error: unknown "
       "form: do is not part of the "
       "language"},
      {"(define (main) (define x 1))",
       "t.scm:1:16: error: a body needs an "
       "expression after its definitions"},
      {"(define (main) (begin (define z 1) z))",
       "t.scm:1:36: error: a begin among definitions may hold only "
       "definitions"},
      {"(define (main) (+ 1 (define x 1)))",
       "t.scm:1:21: error: define is "
       "allowed only at top level and "
       "at the start of a body"},
      {"(define (main) 1) (define (main) 2)",
       "t.scm:1:28: error: main is "
       "defined twice"},
      {"(define (main x x) 1)", "t.scm:1:17: error: x is defined twice"},
      {"(define (main) (set! car 1))",
       "t.scm:1:22: error: cannot assign the "
       "built-in car"},
      {"(main)", "t.scm:1:1: error: only definitions may stand at top level"},
      {"(define (main) (5 1))",
       "t.scm:1:17: error: cannot call a constant: "
       "it is not a procedure"},
      {"(define (main) (f . 1))",
       "t.scm:1:16: error: a call must be a proper "
       "list"},
      {"(define (main) (all-of 1 2))",
       "t.scm:1:16: error: bad all-of: "
       "expected (all-of expression)"},
      {"(define (main) (quote))",
       "t.scm:1:16: error: bad quote: expected "
       "(quote datum)"},
      // Each special form with a wrong number of operands names its shape.
      {"(define (main) (lambda (x)))",
       "t.scm:1:16: error: bad lambda: expected (lambda (parameter ...) "
       "body ...)"},
      {"(define (main) (begin))",
       "t.scm:1:16: error: bad begin: expected (begin expression ...)"},
      {"(define (main) (set! main))",
       "t.scm:1:16: error: bad set!: expected (set! name expression)"},
      {"(define (main) (permanent-set! main 1 2))",
       "t.scm:1:16: error: bad permanent-set!: expected (permanent-set! name "
       "expression)"},
      {"(define (main) (let* ()))",
       "t.scm:1:16: error: bad let*: expected (let* ((name value) ...) body "
       "...)"},
      {"(define (main) (letrec* ()))",
       "t.scm:1:16: error: bad letrec*: expected (letrec* ((name value) ...) "
       "body ...)"},
      {"(define (main) (unless 1))",
       "t.scm:1:16: error: bad unless: expected (unless test expression ...)"},
      {"(define (main) (delay))",
       "t.scm:1:16: error: bad delay: expected (delay expression)"},
      {"(define (main) (cons-stream 1))",
       "t.scm:1:16: error: bad cons-stream: expected (cons-stream first "
       "rest)"},
      {"(define (main) #\\a)",
       "t.scm:1:16: error: characters are not "
       "supported"},
      {"#| open\n(define (main) 1)",
       "t.scm:1:1: error: block comment is not "
       "closed"},
      {"(define (main) `a)", "t.scm:1:16: error: quasiquote is not supported"},
      // A long token is shown by its first 40 characters.
      {"(define (main) " + std::string(1000000, '7') + ")",
       "t.scm:1:16: error: integer " + std::string(40, '7') +
           "... is outside -2147483648..2147483647"},
      {"(define (main) #" + std::string(100, 'x') + ")",
       "t.scm:1:16: error: unknown syntax #" + std::string(39, 'x') + "..."},
      {"(define (main) " + std::string(50, 'q') + ")",
       "t.scm:1:16: error: unbound variable: " + std::string(40, 'q') + "..."},
      {"(define (main) (if 1 2 . 3))",
       "t.scm:1:16: error: a call must be a "
       "proper list"},
      {"(define (main) amb)",
       "t.scm:1:16: error: amb is a special form, not "
       "a value"},
  };
  for (const ErrorCase& c : cases) {
    const lisp::Compiled compiled = lisp::compile(c.source, "t.scm");
    // One source is over a million characters long, so failure output shows just its first 80.
    const std::string shown = c.source.substr(0, 80);
    // It must come before the next check, which reads through compiled.error and needs an error to
    // be there. Unlike a failure in expect_runs, this one ends the test, and the rows after it are
    // not tried.
    ASSERT_FALSE(compiled.ok()) << shown;
    EXPECT_EQ(compiled.error->text(), c.line) << shown;
  }
}

// Tests the limit from both sides: 97 different quoted names compile, and one more is refused at
// the place where it stands.
TEST(LispErrors, NamesTheMachineCannotHold) {
  // Builds " n0 n1 ... n96", each name with a space before it. That is 10 * 3 + 87 * 4 = 378
  // characters, a length the expected column below depends on.
  std::string quoted;
  for (int i = 0; i < 97; ++i) quoted += " n" + std::to_string(i);
  const std::string fits = "(define (main) '(" + quoted + "))";
  EXPECT_TRUE(lisp::compile(fits, "t.scm").ok());
  const std::string too_many = "(define (main) '(" + quoted + " extra))";
  const lisp::Compiled compiled = lisp::compile(too_many, "t.scm");
  ASSERT_FALSE(compiled.ok());
  // "(define (main) '(" takes 17 columns, the names fill the next 378 and a space follows, so
  // extra starts at column 19 + 378 = 397.
  EXPECT_EQ(compiled.error->text(),
            "t.scm:1:" + std::to_string(19 + quoted.size()) +
                ": error: too many names: the machine holds 100, and nil and "
                "its own two leave 97 for the program");
  // With a choice the result fail takes one of them.
  const std::string with_choice = "(define (main) (amb '(" + quoted + ") 1))";
  // The same 97 names are refused here, so the count depends on the forms a program uses as well
  // as on the names it quotes.
  EXPECT_FALSE(lisp::compile(with_choice, "t.scm").ok());
  // One character more than the longest symbol allowed.
  const std::string long_name(256, 'a');
  const lisp::Compiled too_long =
      lisp::compile("(define (main) '" + long_name + ")", "t.scm");
  ASSERT_FALSE(too_long.ok());
  // Compares the message alone, so this check does not fix the line and column.
  EXPECT_EQ(too_long.error->message,
            "the machine cannot read a quoted symbol of more than 255 "
            "characters");
}

// Deep input must end in an error and not in exhausted stack space. Two separate limits are
// reached, one on how deep lists are written and one on how deep the expression becomes inside the
// compiler, and the last program shows that ordinary deep nesting still compiles.
TEST(LispErrors, NestingIsBounded) {
  const std::string deep =
      "(define (main) " + std::string(2000, '(') + std::string(2000, ')') + ")";
  const lisp::Compiled compiled = lisp::compile(deep, "t.scm");
  ASSERT_FALSE(compiled.ok());
  EXPECT_EQ(compiled.error->message, "lists nested more than 1000 deep");
  // This source is only three parentheses deep, so the limit on written lists does not stop it;
  // the error has to come from the later one.
  std::string chain = "(define (main) (list";
  for (int i = 0; i < 3000; ++i) chain += " 1";
  chain += "))";
  // A call of 3000 arguments nests 3000 deep in the core.
  const lisp::Compiled long_list = lisp::compile(chain, "t.scm");
  ASSERT_FALSE(long_list.ok());
  EXPECT_EQ(long_list.error->message, "expression nested too deeply");
  // Each let leaves one more list open, so 700 of them, with the define around them and the two
  // lists of a binding, come to 703, below the limit of 1000. Every let binds x anew, and the body
  // reads the innermost one.
  std::string lets = "(define (main) ";
  for (int i = 0; i < 700; ++i) lets += "(let ((x 1)) ";
  lets += "x" + std::string(700, ')') + ")";
  // Lowering either limit, or using more levels inside the compiler for each let, can make this
  // fail although the source is unchanged.
  EXPECT_TRUE(lisp::compile(lets, "t.scm").ok());
}

}  // namespace

}  // namespace secdr::test
