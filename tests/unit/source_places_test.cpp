// Source places: the map file written and read back, each fault of a map
// refused with its reason, the compiler's places (one per instruction, at
// the expressions they came from), the side tables bound to the code's
// cells, and the Lisp's notation of results.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cells/exp.h"
#include "cells/name_table.h"
#include "host/code_places.h"
#include "host/lisp_printer.h"
#include "lisp/compiler.h"
#include "lisp/procedure_names.h"
#include "platform/text_sink.h"
#include "positions/source_map.h"
#include "reader/parser.h"
#include "support/world.h"

namespace secdr {

namespace {

constexpr const char* kCode = "($ldc 1 $ldc 2 $add $stop)\n";

SourceMap small_map() {
  SourceMap map;
  map.file_index("e.scm");
  map.proc_index("main");
  map.places = {{0, 2, 16, 0, false},
                {0, 2, 16, 0, false},
                {0, 2, 17, 0, true},
                {-1, 0, 0, -1, false}};
  return map;
}

TEST(SourceMap, WrittenAndReadBack) {
  const SourceMap map = small_map();
  const std::string text = write_source_map(map, kCode);
  std::string error;
  const auto back = read_source_map(text, kCode, error);
  ASSERT_TRUE(back.has_value()) << error;
  EXPECT_EQ(back->files, map.files);
  EXPECT_EQ(back->procs, map.procs);
  EXPECT_EQ(back->places, map.places);
  EXPECT_EQ(back->where(back->places[2]), "e.scm:2:17");
  EXPECT_EQ(back->where(back->places[3]), "");
  // Equal neighbours share one line.
  EXPECT_NE(text.find("place 2 0 2 16 0 -\n"), std::string::npos) << text;
  EXPECT_NE(text.find("place 1 0 2 17 0 call\n"), std::string::npos) << text;
}

struct MapFault {
  std::string text;
  std::string reason;
};

TEST(SourceMap, FaultsAreRefusedWithTheirReason) {
  const std::string good = write_source_map(small_map(), kCode);
  const std::string head = good.substr(0, good.find("file "));
  const std::string other_hash = "secdr-map 1\ncode 0000000000000000 4\nend\n";
  const MapFault faults[] = {
      {"", "line 1: not a map file (no \"secdr-map 1\")"},
      {"hello\n", "line 1: not a map file (no \"secdr-map 1\")"},
      {"secdr-map 1\n", "line 1: not a map file (no \"secdr-map 1\")"},
      {"secdr-map 1\nfile x\n", "line 2: \"code HASH COUNT\" expected"},
      {other_hash, "made for other code (its hash is not the code's)"},
      {head + "place 5 - 0 0 - -\nend\n",
       "line 3: more places than instructions"},
      {head + "place 1 0 1 1 - -\nend\n",
       "line 3: \"place RUN FILE LINE COLUMN PROC KIND\" expected"},
      {head + "place 4 - 1 x - -\nend\n",
       "line 3: \"place RUN FILE LINE COLUMN PROC KIND\" expected"},
      {head + "place 0 - 0 0 - -\nend\n",
       "line 3: \"place RUN FILE LINE COLUMN PROC KIND\" expected"},
      {head + "place 4 - 0 0 - -\n", "line 3: no \"end\" line"},
      {head + "place 3 - 0 0 - -\nend\n",
       "line 4: fewer places than instructions"},
      {head + "place 4 - 0 0 - -\nend\nmore\n", "line 5: text after \"end\""},
      {head + "place 4 - 0 0 - -\nend",
       "line 4: the last line has no line end"},
      {head + "place 4 - 0 0 - x\nend\n",
       "line 3: \"place RUN FILE LINE COLUMN PROC KIND\" expected"},
      {head + "what\n", "line 3: unknown line"},
      // Written back, the name would lose its carriage return.
      {"secdr-map 1\n" +
           good.substr(good.find('\n') + 1,
                       good.find("file ") - good.find('\n') - 1) +
           "proc p\r\n",
       "line 3: a name with a carriage return"},
  };
  for (const MapFault& f : faults) {
    std::string error;
    EXPECT_FALSE(read_source_map(f.text, kCode, error).has_value()) << f.text;
    EXPECT_EQ(error, f.reason) << f.text;
  }
  // The right hash with a count that is not the code's.
  std::string wrong_count = good;
  wrong_count.replace(wrong_count.find(" 4\n"), 3, " 5\n");
  std::string error;
  EXPECT_FALSE(read_source_map(wrong_count, kCode, error).has_value());
  EXPECT_EQ(error,
            "made for other code (it names 5 instructions, the code holds 4)");
  // A map for this code does not serve the same code changed by a byte.
  EXPECT_FALSE(
      read_source_map(good, "($ldc 1 $ldc 3 $add $stop)\n", error).has_value());
}

TEST(CompiledPlaces, OnePerInstructionAtItsExpression) {
  const std::string source =
      "(define (f x) (car x))\n"
      "(define (main) (f 5))\n";
  const lisp::Compiled compiled = lisp::compile(source, "e.scm");
  ASSERT_TRUE(compiled.ok());
  const SourceMap& map = compiled.map;
  ASSERT_EQ(map.places.size(), count_signs(compiled.code));
  // The instruction that takes the car is the place of (car x), in f; the
  // call of f is (f 5), in main.
  test::SmallWorld world(4000);
  Exp* code = world.read(compiled.code);
  const CodePlaces places(code, map);
  ASSERT_FALSE(places.empty());
  std::vector<std::string> seen;
  std::vector<const Exp*> open{code};
  while (!open.empty()) {
    const Exp* c = open.back();
    open.pop_back();
    for (; ispair(c); c = c->cdr) {
      if (ispair(c->car)) open.push_back(c->car);
      if (!issign(c->car)) continue;
      const SourcePlace* p = places.at(c->car);
      if (p == nullptr) continue;
      seen.push_back(world.print(c->car) + " " + map.where(*p) + " " +
                     std::string(map.proc(*p)));
    }
  }
  auto has = [&seen](const std::string& s) {
    return std::find(seen.begin(), seen.end(), s) != seen.end();
  };
  EXPECT_TRUE(has("$car e.scm:1:15 f"));
  EXPECT_TRUE(has("$ap e.scm:2:16 main"));
}

TEST(CompiledPlaces, LibraryAndLambdasNamed) {
  const lisp::Compiled compiled = lisp::compile(
      "(define (main) (map (lambda (x) (car x)) '(1)))\n", "e.scm");
  ASSERT_TRUE(compiled.ok());
  const SourceMap& map = compiled.map;
  bool in_map = false;
  bool in_lambda = false;
  for (const SourcePlace& p : map.places) {
    if (!p.known()) continue;
    if (map.proc(p) == "map" && map.where(p).starts_with("library.scm:"))
      in_map = true;
    if (map.proc(p) == "a lambda in main" &&
        map.where(p).starts_with("e.scm:1:"))
      in_lambda = true;
  }
  EXPECT_TRUE(in_map);
  EXPECT_TRUE(in_lambda);
}

TEST(CodePlaces, AMapForOtherCodeBindsNothing) {
  test::SmallWorld world;
  Exp* code = world.read(kCode);
  SourceMap map = small_map();
  map.places.pop_back();
  EXPECT_TRUE(CodePlaces(code, map).empty());
  EXPECT_FALSE(CodePlaces(code, small_map()).empty());
}

struct NotationCase {
  const char* text;
  const char* lisp;
};

TEST(LispPrinter, WritesTheLispsNotation) {
  const NotationCase cases[] = {
      {"nil", "()"},
      {"(1 nil 2)", "(1 () 2)"},
      {"(nil . nil)", "(())"},
      {"(a . b)", "(a . b)"},
      {"(t (nil) -5)", "(t (()) -5)"},
      {"(($ldc 1 $rtn) . nil)", "#<procedure>"},
      // A tail whose car is a code list is a procedure too.
      {"(1 ($ld (0 . 0) $rtn))", "(1 . #<procedure>)"},
      {"(($rtn) 5)", "#<procedure>"},
      {"((($rtn) . nil) 2)", "(#<procedure> 2)"},
  };
  test::SmallWorld world;
  for (const NotationCase& c : cases) {
    Exp* e = world.read(c.text);
    StringSink out;
    LispPrinter printer(world.names());
    printer.printexp(out, e);
    EXPECT_EQ(out.text(), c.lisp) << c.text;
  }
  // The machine's true value, which its reader cannot read.
  Exp* list = world.read("(x nil)");
  list->car = makesymbol(world.store(), world.names(), "_non_nil");
  StringSink out;
  LispPrinter printer(world.names());
  printer.printexp(out, list);
  EXPECT_EQ(out.text(), "(#t ())");
}

TEST(LispPrinter, NamesAProcedureFromItsPlaces) {
  struct Case {
    const char* main;
    const char* shown;
  };
  // A lambda that no definition names is shown without the name of the
  // procedure around it, by the Lisp's rule.
  const Case cases[] = {
      {"(define (main) sq)", "#<procedure sq>"},
      {"(define (main) (lambda (y) (sq y)))", "#<procedure>"},
      {"(define (main) (let ((f (lambda (y) y))) f))", "#<procedure f>"},
  };
  for (const Case& c : cases) {
    const lisp::Compiled compiled = lisp::compile(
        std::string("(define (sq x) (* x x))\n") + c.main + "\n", "e.scm");
    ASSERT_TRUE(compiled.ok()) << c.main;
    test::SmallWorld world(4000);
    Exp* code = world.read(compiled.code);
    const CodePlaces places(code, compiled.map);
    world.machine().load(code, world.store().nil);
    world.machine().eval();
    StringSink out;
    LispPrinter printer(world.names(), &places, &lisp::shown_procedure_name);
    printer.printexp(out, world.machine().result());
    EXPECT_EQ(out.text(), c.shown) << c.main;
  }
}

struct ReadPlaceCase {
  const char* text;
  int line;
  int column;
};

// Where the reader stopped in a text it refused: the token it could not
// take, or the end of the text.
TEST(ReaderPlaces, NameTheTokenAReadStoppedAt) {
  const ReadPlaceCase cases[] = {
      {"($ldc 1\n $ldc 2\n $foo $add $stop)", 3, 2},  // the unknown sign
      {"($ldc 1.5 $stop)", 1, 11},                    // after the dotted tail
      {"(1\n  . )", 2, 5},                            // no tail after the dot
      {"(1 2", 1, 5},                                 // the end of the text
      {"(1 2\n", 2, 1},                               // the end, after a line
      {")", 1, 1},
      {"(a #)", 1, 4},
  };
  for (const ReadPlaceCase& c : cases) {
    test::SmallWorld world;
    Reader reader(world.store(), world.names());
    const test::Outcome outcome =
        test::capture([&] { reader.readtext(c.text, Echo::off); });
    EXPECT_TRUE(outcome.halt.has_value()) << c.text;
    EXPECT_EQ(reader.place().line, c.line) << c.text;
    EXPECT_EQ(reader.place().column, c.column) << c.text;
  }
}

}  // namespace

}  // namespace secdr
