// The session's reader of typed data, the split of definitions from
// expressions, its commands and the program assembled for the compiler.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "session/command.h"
#include "session/datum_reader.h"
#include "session/definitions.h"

namespace secdr::session {
namespace {

// Feeds `lines` and describes each item as "kind@line:column:text".
std::vector<std::string> read_items(const std::vector<std::string>& lines,
                                    bool finish = true) {
  // One reader takes all the lines of a case, so a datum or block comment left open at the end of
  // one line goes on in the next, and line numbers count from 1 across the whole case.
  DatumReader reader;
  std::vector<Item> items;
  for (const std::string& line : lines) reader.feed(line, items);
  // What is still open after the last line becomes an error item here. For the lines "", "(f",
  // "(g" that is one error at 2:1, the start of the outermost open datum, and none for the inner
  // one.
  if (finish) reader.finish(items);
  std::vector<std::string> out;
  for (const Item& item : items) {
    // A command shows its word in place of a kind, and its argument is the item's text. A command
    // without an argument therefore ends in a bare colon, as in ",stats@1:7:".
    std::string kind = item.kind == Item::Kind::datum     ? "datum"
                       : item.kind == Item::Kind::command ? "," + item.command
                                                          : "error";
    out.push_back(kind + "@" + std::to_string(item.where.line) + ":" +
                  std::to_string(item.where.column) + ":" + item.text);
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(DatumReader, FindsEachCompleteDatumWithItsPosition) {
  struct Case {
    Lines lines;
    Lines items;
  };
  // Columns count from 1. In the nested comment case the 7 stands at column 30; a reader that
  // closed the comment at the first "|#" would instead give "either" as a datum at column 20.
  const Case cases[] = {
      {{"(f 1)"}, {"datum@1:1:(f 1)"}},
      {{"  42  "}, {"datum@1:3:42"}},
      {{"(f 1) (g 2) x"},
       {"datum@1:1:(f 1)", "datum@1:7:(g 2)", "datum@1:13:x"}},
      // A datum across lines keeps its line ends and begins where it began.
      {{"", "  (define (f x)", "    (* x x))"},
       {"datum@2:3:(define (f x)\n    (* x x))"}},
      {{"'a '(1 2)"}, {"datum@1:1:'a", "datum@1:4:'(1 2)"}},
      {{"'", "(a b)"}, {"datum@1:1:'\n(a b)"}},
      // Comments: to the end of the line, and nested block comments.
      {{"(f ; a ) in a comment", " 2)"},
       {"datum@1:1:(f ; a ) in a comment\n 2)"}},
      {{"#| (not #| this |# either |# 7"}, {"datum@1:30:7"}},
      {{"#| open", ") still |#", "x"}, {"datum@3:1:x"}},
      {{"(a #| ) |# b)"}, {"datum@1:1:(a #| ) |# b)"}},
      {{"; only a comment"}, {}},
      // Atoms end at a delimiter; a quote inside an atom does not split it.
      {{"try-again"}, {"datum@1:1:try-again"}},
      {{"x(y)"}, {"datum@1:1:x", "datum@1:2:(y)"}},
  };
  for (const Case& c : cases) {
    // front() needs at least one line in each case, so an empty input has to be written as one
    // empty line. An empty list of items is a valid expectation, as for the lone comment.
    EXPECT_EQ(read_items(c.lines), c.items) << c.lines.front();
  }
}

// A command's position is that of its argument, not of its comma: in ",cells 5000" it is column 8.
// Without an argument it is where the reader stopped looking: just past the end of the line
// (",code" gives 6), or at the start of a comment (",code ; nothing" gives 7).
TEST(DatumReader, ReadsCommands) {
  struct Case {
    Lines lines;
    Lines items;
  };
  // The argument of ,code is one datum, which may run over several lines, and what follows it on
  // the line is read as ordinary data. The other words here take the text up to a comment or the
  // end of the line, without the blanks around it. The word itself is folded to lower case.
  const Case cases[] = {
      {{",stats"}, {",stats@1:7:"}},
      {{"  ,TRACE   on  "}, {",trace@1:12:on"}},
      {{",cells 5000 ; big"}, {",cells@1:8:5000"}},
      {{",code (f 3) (g 4)"}, {",code@1:7:(f 3)", "datum@1:13:(g 4)"}},
      {{",code (f", "  3)"}, {",code@1:7:(f\n  3)"}},
      {{",code"}, {",code@1:6:"}},
      {{",code ; nothing"}, {",code@1:7:"}},
      {{",code 'x"}, {",code@1:7:'x"}},
      {{"(f 1) ,quit"}, {"datum@1:1:(f 1)", ",quit@1:12:"}},
      {{","}, {",@1:2:"}},
      // Inside a datum a comma is the compiler's: a fault at once.
      {{"(a ,b)"}, {"error@1:4:quasiquote is not supported"}},
      {{",code (f \"x\")", "(g)"},
       {"error@1:10:strings are not supported", "datum@2:1:(g)"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_items(c.lines), c.items) << c.lines.front();
  }
}

TEST(DatumReader, ReportsFaultsAndGoesOn) {
  struct Case {
    Lines lines;
    Lines items;
  };
  const Case cases[] = {
      {{") (f 1)"}, {"error@1:1:unexpected ')'", "datum@1:3:(f 1)"}},
      {{"' )"}, {"error@1:3:unexpected ')'"}},
      {{"(f 1))"}, {"datum@1:1:(f 1)", "error@1:6:unexpected ')'"}},
      {{"", "(f", "(g"},
       {"error@2:1:the input ends before this datum is complete"}},
      {{"#| never closed"},
       {"error@1:1:the input ends inside a block comment"}},
      {{"x #| never closed"},
       {"datum@1:1:x", "error@1:3:the input ends inside a block comment"}},
      // A fault of the compiler's reader is reported as it is typed, where
      // the compiler reports it; the datum goes, with the rest of its line.
      {{"(car (quote (\"x)\" 1)))", "(+ 3 4)"},
       {"error@1:14:strings are not supported", "datum@2:1:(+ 3 4)"}},
      // An arrow key's escape code typed without line editing.
      {{"(+ 1 2\x1b[D)", "(+ 3 4)"},
       {"error@1:7:invalid character (code 27)", "datum@2:1:(+ 3 4)"}},
      {{"(f \xff)", "(+ 3 4)"},
       {"error@1:4:invalid character (code 255)", "datum@2:1:(+ 3 4)"}},
      {{"[+ 1 2) (f)", "(+ 3 4)"},
       {"error@1:7:')' closes '['", "datum@2:1:(+ 3 4)"}},
      {{"(f", "  (g . h i) (j)", "k"},
       {"error@2:10:expected ')' after the datum that follows '.'",
        "datum@3:1:k"}},
      {{"(f 99999999999) x"},
       {"error@1:4:integer 99999999999 is outside -2147483648..2147483647"}},
      {{"'#(1 2)"}, {"error@1:2:vectors are not supported"}},
      {{"(a . )"}, {"error@1:4:'.' without a datum after it"}},
      {{"(f) . x"}, {"datum@1:1:(f)", "error@1:5:'.' outside a list"}},
      {{"(+ 1 " + std::string(1000000, '9') + ")"},
       {"error@1:6:integer " + std::string(40, '9') +
        "... is outside -2147483648..2147483647"}},
  };
  for (const Case& c : cases) {
    // The whole list is compared, so a second error that merely follows from the first fails the
    // case as well.
    EXPECT_EQ(read_items(c.lines), c.items) << c.lines.front();
  }
}

// pending() tells whether more lines are needed to complete what was begun. It stays true inside a
// block comment within the datum, and turns false with the line that closes the last parenthesis.
TEST(DatumReader, PendingUntilTheDatumIsCompleteAndResetForgetsIt) {
  DatumReader reader;
  std::vector<Item> items;
  reader.feed("(define (f x)", items);
  EXPECT_TRUE(reader.pending());
  reader.feed("  #| a comment", items);
  EXPECT_TRUE(reader.pending());
  reader.feed("  |# x)", items);
  EXPECT_FALSE(reader.pending());
  ASSERT_EQ(items.size(), 1u);

  reader.feed("(g (h", items);
  EXPECT_TRUE(reader.pending());
  reader.reset();
  EXPECT_FALSE(reader.pending());
  reader.feed("5", items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].text, "5");
  EXPECT_EQ(items[1].where.line, 5);
  EXPECT_EQ(reader.lines(), 5);

  // A bare ,code is complete at the end of its line, with an empty argument, and does not wait for
  // a datum on the next one. Once its datum has begun, it waits like any other.
  reader.feed(",code", items);
  EXPECT_FALSE(reader.pending());
  reader.feed(",code (f", items);
  EXPECT_TRUE(reader.pending());
}

// Random data: atoms, quotes, nested lists and both kinds of comments, with
// line ends anywhere a blank may stand.
class DataMaker {
 public:
  explicit DataMaker(unsigned seed) : random_(seed) {}

  // At depths 0 to 3 the choices are one atom, one quote and two lists; deeper, just an atom or a
  // quote. Lists thus nest at most four deep, and the recursion ends, since each further quote has
  // an even chance of being followed by an atom.
  std::string datum(int depth) {
    switch (pick(depth > 3 ? 2 : 4)) {
      case 0:
        return atom();
      case 1: {
        std::string quoted = "'";
        quoted += datum(depth + 1);
        return quoted;
      }
      default: {
        std::string list = "(";
        const int n = pick(4);
        for (int k = 0; k < n; ++k) {
          if (k > 0) list += blank();
          list += datum(depth + 1);
        }
        // At most the first character of a blank goes before the ')'. Each entry of kBlanks begins
        // with a space, a tab or a line end, so the cut can't leave an open comment that would
        // swallow the parenthesis. Keep this true of new entries.
        return list + blank().substr(0, pick(2)) + ")";
      }
    }
  }
  // One or more characters that separate two data.
  std::string blank() {
    // The line comment carries its own line end, or it would take in the datum that follows. The
    // parentheses inside the comments are there to be ignored: a reader that counted them would
    // lose its balance. The count in pick(7) below must match this table.
    static const char* const kBlanks[] = {
        " ", "  ", "\n", " ; note ) (\n", "\t", " #| ( |# ", "\n\n  "};
    return kBlanks[pick(7)];
  }

 private:
  // The distribution includes both ends, hence n - 1; n must be at least 1.
  int pick(int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(random_);
  }
  std::string atom() {
    static const char* const kAtoms[] = {
        "x", "try-again", "42", "-7", "list->vector", "#t", "a.b"};
    return kAtoms[pick(7)];
  }

  // Each pick advances this state, so the order of the calls decides the data. The standard fixes
  // the engine's sequence but not the distribution's, so a seed can give different data with
  // another standard library; the input printed on failure is the surer record.
  std::mt19937 random_;
};

// The place of offset `at` in `text`.
Position position_of(const std::string& text, std::size_t at) {
  Position p;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 1;
    } else {
      ++p.column;
    }
  }
  return p;
}

TEST(DatumReader, RandomDataComeBackWhole) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    DataMaker maker(seed);
    std::string input;
    std::vector<std::string> data;
    std::vector<std::size_t> starts;
    for (int k = 0; k < 5; ++k) {
      input += maker.blank();
      // The start is recorded after the blank and before the datum, so it is the offset of the
      // datum's first character, where the reader must place the item.
      starts.push_back(input.size());
      data.push_back(maker.datum(0));
      input += data.back();
    }
    input += maker.blank();

    DatumReader reader;
    std::vector<Item> items;
    std::size_t line_start = 0;
    // With <= an input that ends in a line end still feeds the empty line after it. The last line
    // sets line_start to size() + 1, which ends the loop.
    while (line_start <= input.size()) {
      std::size_t end = input.find('\n', line_start);
      if (end == std::string::npos) end = input.size();
      reader.feed(std::string_view(input).substr(line_start, end - line_start),
                  items);
      line_start = end + 1;
    }
    // finish() is not called, so the data must have come out from the lines alone. The check of
    // the sizes below then guards the indexing of items.
    EXPECT_FALSE(reader.pending()) << input;
    ASSERT_EQ(items.size(), data.size()) << input;
    for (std::size_t k = 0; k < data.size(); ++k) {
      EXPECT_EQ(items[k].kind, Item::Kind::datum) << input;
      EXPECT_EQ(items[k].text, data[k]) << input;
      const Position at = position_of(input, starts[k]);
      EXPECT_EQ(items[k].where.line, at.line) << input;
      EXPECT_EQ(items[k].where.column, at.column) << input;
    }
  }
}

// The first element decides whether a begin is a group: it must be a definition or itself a group,
// or there must be none. So "(begin (f) (define x 1))" is an expression, while a 5 after a
// definition does no harm. A malformed "(define)" still counts as a definition, with an empty
// name. Names come back in lower case.
TEST(Classify, TellsDefinitionsFromExpressions) {
  using Kind = Classified::Kind;
  struct Case {
    const char* datum;
    Kind kind;
    const char* name;
  };
  const Case cases[] = {
      {"(define (f x) x)", Kind::definition, "f"},
      {"(DEFINE (Square x) (* x x))", Kind::definition, "square"},
      {"( define\n  x 5)", Kind::definition, "x"},
      {"(define ; the name\n #| next |# y 1)", Kind::definition, "y"},
      {"(define)", Kind::definition, ""},
      {"(define (f . args) 1)", Kind::definition, "f"},
      {"(f x)", Kind::expression, ""},
      {"(defined? x)", Kind::expression, ""},
      {"define", Kind::expression, ""},
      {"'(define x 1)", Kind::expression, ""},
      {"((define x 1))", Kind::expression, ""},
      {"try-again", Kind::try_again, ""},
      {"TRY-AGAIN", Kind::try_again, ""},
      {"(try-again)", Kind::expression, ""},
      {"[define x 1]", Kind::definition, "x"},
      {"(begin (define x 1) (define y 2))", Kind::group, ""},
      {"(BEGIN #| c |# (begin (define x 1)) 5)", Kind::group, ""},
      {"(begin (f) (define x 1))", Kind::expression, ""},
      {"(begin (define) 1)", Kind::group, ""},
      {"(begin (defined? x))", Kind::expression, ""},
      {"(begin)", Kind::group, ""},
      {"(begin ; nothing\n)", Kind::group, ""},
  };
  for (const Case& c : cases) {
    const Classified got = classify(c.datum);
    EXPECT_EQ(got.kind, c.kind) << c.datum;
    EXPECT_EQ(got.name, c.name) << c.datum;
  }
}

// The place is column 1 of the given line of "<stdin>". A test that needs another origin or column
// builds its Definition itself.
Definition def(const char* name, const char* text, int line) {
  return Definition{name, Source{text, "<stdin>", Position{line, 1}}};
}

// An inner begin is replaced by its own elements, so three come back, not two. The group's column
// shifts just its first line: "(define a 1)" is 7 characters in, so it is at 2 + 7 = 9. On later
// lines columns count from 1 again, and the group's line is added.
TEST(Classify, AGroupGivesEachElementWithWhereItWasTyped) {
  // The group as the reader gives it: typed at line 3, column 2, over
  // three lines.
  Item group;
  group.text =
      "(begin (define a 1) ; one\n  (begin [define (f) 'x]\n"
      "#| two |# (define b '(a \n b))))";
  group.where = Position{3, 2};
  const std::vector<Item> elements = group_elements(group);
  struct Expected {
    const char* text;
    int line;
    int column;
  };
  const Expected expected[] = {{"(define a 1)", 3, 9},
                               {"[define (f) 'x]", 4, 10},
                               {"(define b '(a \n b))", 5, 11}};
  ASSERT_EQ(elements.size(), std::size(expected));
  for (std::size_t k = 0; k < elements.size(); ++k) {
    EXPECT_EQ(elements[k].text, expected[k].text);
    EXPECT_EQ(elements[k].where.line, expected[k].line) << expected[k].text;
    EXPECT_EQ(elements[k].where.column, expected[k].column) << expected[k].text;
  }
}

// define() returns true when it replaced a definition of the same name. The new one takes the old
// index, so a stays at 0, ahead of b, which uses it.
TEST(Definitions, KeepOrderAndARedefinitionReplacesInPlace) {
  Definitions defs;
  EXPECT_FALSE(defs.define(def("a", "(define a 1)", 1)));
  EXPECT_FALSE(defs.define(def("b", "(define b a)", 2)));
  EXPECT_TRUE(defs.define(def("a", "(define a 2)", 3)));
  ASSERT_EQ(defs.all().size(), 2u);
  EXPECT_EQ(defs.all()[0].source.text, "(define a 2)");
  EXPECT_EQ(defs.all()[1].name, "b");
  EXPECT_TRUE(defs.defines("b"));
  EXPECT_FALSE(defs.defines("c"));
  EXPECT_EQ(defs.find("a"), 0);
  EXPECT_EQ(defs.find("b"), 1);
  EXPECT_EQ(defs.find("c"), -1);
}

// Words come in the order of their first appearance, once each and in lower case. Numbers, signed
// ones included, and #t are left out, but a lone + or - is a symbol, and the dot of a pair is
// listed too.
TEST(Definitions, TheWordsOfATextAreItsSymbols) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"(define (F x) (G x 12 -3 +4 #t))", {"define", "f", "x", "g"}},
      {"(f 'a '(b . c) `(d ,e ,@g) [h])",
       {"f", "a", "b", ".", "c", "d", "e", "g", "h"}},
      {"(f ; g in a comment\n #| h #| nested |# |# k - +)",
       {"f", "k", "-", "+"}},
      {"(f f f)", {"f"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(session::words_of(c.text), c.words);
  }
}

// The form alone decides: a name with parameters, or a lambda expression as the value. "(define f
// g)" is no procedure here whatever g may be, since nothing is looked up.
TEST(Definitions, TellsAProcedureFromAValue) {
  EXPECT_TRUE(session::defines_procedure("(define (f x) x)"));
  EXPECT_TRUE(
      session::defines_procedure("(DEFINE f ; a comment\n (LAMBDA (x) x))"));
  EXPECT_TRUE(session::defines_procedure("(define (f . xs) xs)"));
  EXPECT_FALSE(session::defines_procedure("(define f (g 1))"));
  EXPECT_FALSE(session::defines_procedure("(define f 'lambda)"));
  EXPECT_FALSE(session::defines_procedure("(define f g)"));
  EXPECT_FALSE(session::defines_procedure("(f (lambda (x) x))"));
}

TEST(ProgramText, AssemblesAMainAndMapsPlacesBack) {
  Definitions defs;
  defs.define(def("f", "(define (f x)\n  (* x x))", 3));
  defs.define(Definition{"g", Source{"(define (g) 1)", "lib.scm", {10, 5}}});
  const Source expression{"(f\n (g))", "<stdin>", Position{7, 9}};
  const ProgramText program = ProgramText::assemble(defs.all(), &expression);
  // Each piece starts on a line of its own. The closing parenthesis does as well, so a line
  // comment at the end of an expression could not swallow it.
  EXPECT_EQ(program.text(),
            "(define (f x)\n  (* x x))\n(define (g) 1)\n(define (main)\n"
            "(f\n (g))\n)\n");
  struct Case {
    Position generated;
    const char* origin;
    int line, column;
  };
  // The column shift applies to the first line of a piece alone. Generated 5:2 is the second
  // character of the expression typed at 7:9, so it maps to 7:10; generated 6:3 is on its second
  // line and keeps column 3, at 8:3.
  const Case cases[] = {
      {{1, 1}, "<stdin>", 3, 1},
      {{2, 4}, "<stdin>", 4, 4},
      {{3, 2}, "lib.scm", 10, 6},
      {{5, 2}, "<stdin>", 7, 10},
      {{6, 3}, "<stdin>", 8, 3},
      // The wrapper's own lines name the expression.
      {{4, 1}, "<stdin>", 7, 9},
      {{7, 1}, "<stdin>", 7, 9},
  };
  for (const Case& c : cases) {
    const Located got = program.locate(c.generated);
    EXPECT_EQ(got.origin, c.origin) << c.generated.line;
    EXPECT_EQ(got.where.line, c.line) << c.generated.line;
    EXPECT_EQ(got.where.column, c.column) << c.generated.line;
  }
}

// The assembled program has its own main of no arguments, so a user's main goes inside it instead
// of beside it. Without an expression the body is 0, and the wrapper's lines have no typed place
// to name, so they map to "<session>".
TEST(ProgramText, AUsersMainBecomesAnInnerDefinition) {
  Definitions defs;
  defs.define(def("main", "(define (main n) n)", 1));
  const ProgramText with_main = ProgramText::assemble(defs.all(), nullptr);
  EXPECT_EQ(with_main.text(), "(define (main)\n(define (main n) n)\n0\n)\n");
  EXPECT_EQ(with_main.locate({2, 9}).where.column, 9);
  EXPECT_EQ(with_main.locate({1, 1}).origin, "<session>");
}

TEST(Command, ParsesEachCommandAndRefusesBadArguments) {
  struct Case {
    const char* word;
    const char* argument;
    const char* error;  // "" when it parses
  };
  // The limits 1 and 33554432 are both accepted. A number too long for an integer type is reported
  // as out of range, not as no number; "12x" is the latter. An empty argument is fine for trace
  // and cells but not for code.
  const Case cases[] = {
      {"code", "(f 1)", ""},
      {"code", "", "usage: ,code EXPR"},
      {"stats", "", ""},
      {"stats", "now", "usage: ,stats"},
      {"trace", "on", ""},
      {"trace", "off", ""},
      {"trace", "calls", ""},
      {"trace", "", ""},
      {"trace", "yes", "usage: ,trace on|calls|off"},
      {"cells", "1", ""},
      {"cells", "33554432", ""},
      {"cells", "", ""},
      {"cells", "0", ",cells: '0' is out of range (1 to 33554432)"},
      {"cells", "33554433",
       ",cells: '33554433' is out of range (1 to 33554432)"},
      {"cells", "12x", ",cells: '12x' is not a number"},
      {"cells", "-5", ",cells: '-5' is out of range (1 to 33554432)"},
      {"cells", "99999999999999999999",
       ",cells: '99999999999999999999' is out of range (1 to 33554432)"},
      {"help", "", ""},
      {"quit", "", ""},
      {"quit", "now", "usage: ,quit"},
      {"exit", "", "unknown command ,exit (,help lists the commands)"},
      {"", "", "unknown command , (,help lists the commands)"},
  };
  for (const Case& c : cases) {
    // The item's text comes before its command word, the reverse of the order in Case.
    Item item{Item::Kind::command, c.argument, c.word, Position{}, Position{}};
    const auto got = parse_command(item);
    if (*c.error == '\0') {
      EXPECT_TRUE(std::holds_alternative<Command>(got)) << c.word;
    } else {
      // This must stop the test on a mismatch, because std::get on the other alternative throws.
      ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.word;
      EXPECT_EQ(std::get<std::string>(got), c.error);
    }
  }
  const struct {
    const char* argument;
    TraceLevel level;
  } levels[] = {{"on", TraceLevel::cycles},
                {"calls", TraceLevel::calls},
                {"off", TraceLevel::off}};
  for (const auto& l : levels) {
    // The table above shows just that these arguments parse; here the level is checked, with "on"
    // meaning cycles. has_argument is what sets them apart from a bare ,trace.
    const Command trace = std::get<Command>(
        parse_command({Item::Kind::command, l.argument, "trace", {}, {}}));
    EXPECT_TRUE(trace.has_argument) << l.argument;
    EXPECT_EQ(trace.trace, l.level) << l.argument;
  }
  const Command cells = std::get<Command>(
      parse_command({Item::Kind::command, "250000", "cells", {}, {}}));
  EXPECT_EQ(cells.cells.cells(), 250000);
}

}  // namespace
}  // namespace secdr::session
