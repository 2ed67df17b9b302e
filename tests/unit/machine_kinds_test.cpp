// The two machines side by side: wherever the exact machine finishes, the
// roomy one gives the same answers in the same order, the same console
// lines (the collector's reports aside) and the same failure. The programs
// are the examples, the programs of the end-to-end and secdr-run cases, the
// fuzzer's seeds, and random machine code and random Lisp from fixed seeds.
// A run that runs out of cells or over its cycle budget on the exact
// machine is not compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cells/cell_store.h"
#include "host/short_printer.h"
#include "lisp/compiler.h"
#include "machine/machine.h"
#include "platform/streams.h"
#include "support/world.h"

namespace secdr::test {

namespace {

namespace fs = std::filesystem;

struct KindRun {
  bool compared = false;  // false: out of cells, over budget, or unreadable
  std::vector<std::string> answers;
  std::string console;  // without the collector's reports
  int exit_code = -1;   // the Halt's code, -1 when the run returned
  std::uint64_t cycles = 0;
};

bool is_report_line(const std::string& line) {
  return line.starts_with("marked    = ") || line.starts_with("collected = ") ||
         line.starts_with("total     = ") || line == std::string(79, '-');
}

std::string without_reports(const std::string& console) {
  std::istringstream in(console);
  std::string line;
  std::string kept;
  while (std::getline(in, line)) {
    if (!is_report_line(line)) kept += line + "\n";
  }
  return kept;
}

// Runs `code` on `args` on the machine `kind`: the first answer and, by
// resume, up to `max_answers` in all.
KindRun run_on(MachineKind kind, const std::string& code,
               const std::string& args, int max_answers,
               std::uint64_t budget = 300'000, int cells = 32767) {
  KindRun run;
  SmallWorld world(cells);
  Exp* c = world.read(code);
  if (c == nullptr) return run;
  Exp* a = world.read(args);
  if (a == nullptr) return run;
  bool over_budget = false;
  std::vector<std::string> answers;
  Machine& m = world.machine();
  const Outcome outcome = capture([&] {
    m.set_kind(kind);
    m.set_equal_work_limit(100'000);
    m.load(c, a);
    BudgetedCycle cycle(budget);
    secdr::Outcome out = m.eval(cycle);
    for (int n = 0; n < max_answers; ++n) {
      if (out.stop == Stop::budget) {
        over_budget = true;
        return;
      }
      if (n > 0 && out.stop == Stop::no_choice) return;
      // Written short: a result that shares its parts could print without
      // end, or print exponentially long.
      const ShortLimits limits{10, 20};
      if (out.stop == Stop::breakpoint) {
        answers.push_back(printshort(world.names(), out.first, limits) + " " +
                          printshort(world.names(), out.second, limits));
        return;
      }
      answers.push_back(printshort(world.names(), m.result(), limits));
      if (out.stop == Stop::no_choice) return;
      out = m.resume(cycle);
    }
  });
  if (over_budget) return run;
  if (outcome.halt && outcome.halt->out_of_memory) return run;
  run.compared = true;
  run.answers = answers;
  run.console = without_reports(outcome.console);
  run.exit_code = outcome.halt ? outcome.halt->exit_code : -1;
  for (std::uint64_t n : world.program().counters.cycles) run.cycles += n;
  return run;
}

// Runs on both machines and compares; true when the exact machine finished.
bool same_on_both(const std::string& name, const std::string& code,
                  const std::string& args, int max_answers = 5,
                  std::uint64_t budget = 300'000) {
  const KindRun exact =
      run_on(MachineKind::exact, code, args, max_answers, budget);
  if (!exact.compared) return false;
  const KindRun roomy =
      run_on(MachineKind::roomy, code, args, max_answers, budget);
  EXPECT_TRUE(roomy.compared) << name << ": the roomy machine did not finish";
  EXPECT_EQ(roomy.answers, exact.answers) << name << "\n" << code;
  EXPECT_EQ(roomy.console, exact.console) << name << "\n" << code;
  EXPECT_EQ(roomy.exit_code, exact.exit_code) << name << "\n" << code;
  // The roomy machine skips the "$join"s and the "$rtn" after a call that
  // only returns; it never runs more instructions.
  EXPECT_LE(roomy.cycles, exact.cycles) << name;
  return true;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string compiled(const std::string& source) {
  const lisp::Compiled c = lisp::compile(source, "t.scm");
  return c.ok() ? c.code : "";
}

const fs::path kSource = SECDR_SOURCE_DIR;

// The argument list (a b). Appended: GCC 12 misreports "(" + std::string
// at -O2.
std::string arglist(int a, int b) {
  std::string s = "(";
  s.append(std::to_string(a)).append(" ").append(std::to_string(b));
  return s.append(")");
}

TEST(MachineKinds, ExamplesAndCasesGiveTheSameAnswers) {
  int compared = 0;
  std::vector<fs::path> folders;
  for (const auto& dir : {kSource / "examples", kSource / "tests/e2e/cases"}) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.path().filename() == "code") {
        folders.push_back(entry.path().parent_path());
      }
    }
  }
  ASSERT_FALSE(folders.empty());
  for (const fs::path& folder : folders) {
    if (!fs::exists(folder / "args")) continue;
    compared += same_on_both(folder.string(), slurp(folder / "code"),
                             slurp(folder / "args"), 5, 20'000'000);
  }
  // The hand-written queens on larger boards, every answer it finds.
  const std::string queens = slurp(kSource / "examples/queens/code");
  for (const char* board : {"(5)", "(6)"}) {
    compared += same_on_both(std::string("queens ") + board, queens, board, 100,
                             20'000'000);
  }
  for (const auto& entry :
       fs::directory_iterator(kSource / "examples" / "lisp")) {
    if (!entry.is_directory()) continue;
    const std::string code = compiled(slurp(entry.path() / "program.scm"));
    ASSERT_NE(code, "") << entry.path();
    compared += same_on_both(entry.path().string(), code,
                             slurp(entry.path() / "args"), 5, 20'000'000);
  }
  EXPECT_GT(compared, 40);
}

// The secdr-run cases: PROGRAM and the argument list as the command line
// gives them (a file or -a), a source compiled first, every answer for --all.
TEST(MachineKinds, RunCasesGiveTheSameAnswers) {
  int compared = 0;
  for (const auto& entry :
       fs::recursive_directory_iterator(kSource / "tests/run/cases")) {
    if (entry.path().filename() != "command") continue;
    const fs::path folder = entry.path().parent_path();
    std::istringstream command(slurp(entry.path()));
    std::vector<std::string> words;
    for (std::string w; std::getline(command, w);) words.push_back(w);
    std::vector<std::string> operands;
    std::string args = "()";
    bool lisp = false;
    bool all = false;
    bool usable = true;
    for (std::size_t k = 0; k < words.size(); ++k) {
      const std::string& w = words[k];
      if (w == "-a" && k + 1 < words.size()) {
        args = words[++k];
      } else if (w.starts_with("--args=")) {
        args = w.substr(7);
      } else if (w == "--all") {
        all = true;
      } else if (w == "--lisp") {
        lisp = true;
      } else if (w.starts_with("--cells") || w.starts_with("--max") ||
                 w == "-o" || w.starts_with("--output") ||
                 w.starts_with("--trace")) {
        // A pool or limit of its own, or a file to write: not run here.
        usable = false;
      } else if (!w.starts_with("-")) {
        operands.push_back(w);
      }
    }
    if (!usable || operands.empty() || operands.size() > 2) continue;
    const fs::path program = folder / operands[0];
    if (!fs::is_regular_file(program)) continue;
    if (operands.size() == 2) {
      if (!fs::is_regular_file(folder / operands[1])) continue;
      args = slurp(folder / operands[1]);
    }
    lisp =
        lisp || program.extension() == ".scm" || program.extension() == ".lisp";
    std::string code = slurp(program);
    if (lisp) code = compiled(code);
    if (code.empty()) continue;
    compared +=
        same_on_both(folder.string(), code, args, all ? 200 : 1, 20'000'000);
  }
  EXPECT_GT(compared, 10);
}

// The fuzzer's seeds for runs: a machine-code text and an argument list,
// split at the first NUL byte.
TEST(MachineKinds, FuzzSeedsGiveTheSameAnswers) {
  int compared = 0;
  for (const auto& entry :
       fs::directory_iterator(kSource / "fuzz/corpus/run")) {
    const std::string text = slurp(entry.path());
    const std::size_t split = text.find('\0');
    const std::string code = text.substr(0, split);
    const std::string args =
        split == std::string::npos ? "()" : text.substr(split + 1);
    compared += same_on_both(entry.path().string(), code, args, 3);
  }
  EXPECT_GT(compared, 50);
}

// ---- random machine code

// Machine code as a compiler would make it: every "$sel" branch and "$sor"
// alternative ends with "$join" (or "$non"), every function with "$rtn" and
// every recipe with "$upd", so each instruction finds on D the entry that it
// pops. Calls come in tail and non-tail positions, loops through "$dum" and
// "$rap", choices that fail, and operands of the wrong kind now and then.
class CodeGenerator {
 public:
  explicit CodeGenerator(std::uint32_t seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // The frames of E, frame 0 first, as their sizes.
  using Frames = std::vector<int>;

  std::string constant() {
    static const char* const kConstants[] = {"nil",     "a",         "(1 2)",
                                             "(a . 3)", "((1) 2 3)", "0"};
    if (pick(3) == 0) return kConstants[pick(6)];
    return std::to_string(pick(21) - 10);
  }

  std::string load(const Frames& frames) {
    if (frames.empty()) return "$ldc " + constant();
    const int i = pick(static_cast<int>(frames.size()));
    const int j = pick(frames[static_cast<std::size_t>(i)]);
    return "$ld (" + std::to_string(i) + " . " + std::to_string(j) + ")";
  }

  std::string expr(int depth, const Frames& frames) {
    if (depth <= 0) return pick(2) == 0 ? "$ldc " + constant() : load(frames);
    const int d = depth - 1;
    static const char* const kBinary[] = {"$add", "$sub", "$mul",
                                          "$eq",  "$lt",  "$cons"};
    static const char* const kUnary[] = {"$car",  "$cdr",    "$atom",
                                         "$nada", "$number", "$pair"};
    switch (pick(12)) {
      case 0:
        return "$ldc " + constant();
      case 1:
        return load(frames);
      case 2:
        return expr(d, frames) + " " + expr(d, frames) + " " + kBinary[pick(6)];
      case 3:
        return expr(d, frames) + " " + kUnary[pick(6)];
      case 4:
        return expr(d, frames) + " $sel (" + expr(d, frames) + " $join) (" +
               expr(d, frames) + " $join)";
      case 5:
      case 6: {
        // A call of a new closure on a frame of one to three arguments.
        const int n = 1 + pick(3);
        std::string s = "$ldc nil";
        for (int k = 0; k < n; ++k) s += " " + expr(d, frames) + " $cons";
        Frames inner = frames;
        inner.insert(inner.begin(), n);
        return s + " $ldf (" + expr(d, inner) + " $rtn) $ap";
      }
      case 7:
        return "$lde (" + expr(d, frames) + " $upd) $ap0";
      case 8:
        if (pick(3) == 0) {
          return "$sor ($non) (" + expr(d, frames) + " $join)";
        }
        return "$sor (" + expr(d, frames) + " $join) (" + expr(d, frames) +
               " $join)";
      case 9:
        // A value, or a failure that backtracks.
        return expr(d, frames) + " $sel (" + expr(d, frames) + " $join) ($non)";
      default:
        return loop(d, frames);
    }
  }

  // A recursive function of (n acc) made with "$dum" and "$rap", called on
  // a count from 0 to 40: its recursive call is a tail call through "$sel"
  // and "$join", or a call whose result is used.
  std::string loop(int depth, const Frames& frames) {
    Frames outer = frames;
    outer.insert(outer.begin(), 1);  // (loop), in the body of the "$rap"
    Frames body = outer;
    body.insert(body.begin(), 2);  // (n acc)
    const std::string step = expr(depth, body);
    const std::string again = "$ldc nil $ld (0 . 1) " + step +
                              " $add $cons $ld (0 . 0) $ldc 1 $sub $cons "
                              "$ld (1 . 0) $ap";
    const std::string recursive = pick(3) == 0 ? again + " $ldc 1 $add" : again;
    const std::string function =
        "($ld (0 . 0) $ldc 0 $eq $sel ($ld (0 . 1) "
        "$join) (" +
        recursive + " $join) $rtn)";
    const std::string start = "($ldc nil " + expr(depth, outer) +
                              " $cons $ldc " + std::to_string(pick(41)) +
                              " $cons $ld (0 . 0) $ap $rtn)";
    return "$dum $ldc nil $ldf " + function + " $cons $ldf " + start + " $rap";
  }

  // A program: main's body on the argument list (a b), then "$stop".
  std::string program() {
    return "($ldf (" + expr(4, Frames{2}) + " $rtn) $ap $stop)";
  }

 private:
  std::mt19937 rng_;
};

TEST(MachineKinds, RandomMachineCodeGivesTheSameAnswers) {
  CodeGenerator gen(20260501);
  int compared = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string code = gen.program();
    const std::string args = arglist(gen.pick(11) - 5, gen.pick(11) - 5);
    compared += same_on_both(code, code, args);
  }
  EXPECT_GT(compared, 300);
}

// ---- random Lisp

// Small programs with tail-recursive and plain recursive helpers, lets,
// lambdas, choices and requirements.
class LispGenerator {
 public:
  explicit LispGenerator(std::uint32_t seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string expr(int depth, const std::vector<std::string>& scope) {
    auto leaf = [&] {
      if (pick(2) == 0) return std::to_string(pick(21) - 10);
      return scope[static_cast<std::size_t>(
          pick(static_cast<int>(scope.size())))];
    };
    if (depth <= 0) return leaf();
    const int d = depth - 1;
    auto e = [&] { return expr(d, scope); };
    static const char* const kOps[] = {"+", "-", "*"};
    switch (pick(11)) {
      case 0:
        return leaf();
      case 1:
        return std::string("(") + kOps[pick(3)] + " " + e() + " " + e() + ")";
      case 2:
        return "(if (< " + e() + " " + e() + ") " + e() + " " + e() + ")";
      case 3: {
        std::vector<std::string> inner = scope;
        const std::string v = "v" + std::to_string(depth);
        inner.push_back(v);
        return "(let ((" + v + " " + e() + ")) " + expr(d, inner) + ")";
      }
      case 4:
        return "(count " + std::to_string(pick(30)) + " " + e() + ")";
      case 5:
        return "(sum-to " + std::to_string(pick(20)) + ")";
      case 6:
        return "(amb " + e() + " " + e() + ")";
      case 7:
        return "(begin (require (< " + e() + " " + e() + ")) " + e() + ")";
      case 8:
        return "((lambda (w) (+ w " + e() + ")) " + e() + ")";
      case 9:
        return "(car (list " + e() + " " + e() + "))";
      default:
        return "(let loop ((i " + std::to_string(pick(15)) + ") (acc " + e() +
               ")) (if (= i 0) acc (loop (- i 1) (+ acc 1))))";
    }
  }

  std::string program() {
    const std::vector<std::string> scope{"x", "y"};
    std::string body = expr(4, scope);
    if (pick(3) == 0) body = "(all-of " + body + ")";
    return "(define (count n acc) (if (= n 0) acc (count (- n 1) (+ acc 2))))\n"
           "(define (sum-to n) (if (= n 0) 0 (+ n (sum-to (- n 1)))))\n"
           "(define (main x y) " +
           body + ")\n";
  }

 private:
  std::mt19937 rng_;
};

TEST(MachineKinds, RandomLispGivesTheSameAnswers) {
  LispGenerator gen(20260502);
  int compared = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string source = gen.program();
    const std::string code = compiled(source);
    ASSERT_NE(code, "") << source;
    const std::string args = arglist(gen.pick(11) - 5, gen.pick(11) - 5);
    compared += same_on_both(source, code, args, 4, 2'000'000);
  }
  EXPECT_GT(compared, 150);
}

// Choices inside value definitions, retried for every answer, and quoted
// constants built by $cons around parts that $ldc loads: each answer as
// written, on both machines.
TEST(MachineKinds, ChoicesInValueDefinitionsAndQuotedConstants) {
  struct Case {
    const char* source;
    std::vector<std::string> answers;
  };
  const Case cases[] = {
      {"(define (main) (define a (amb 1 2 3)) (define b (* a 10)) (list a b))",
       {"(1 10)", "(2 20)", "(3 30)"}},
      {"(define (main) (letrec ((a (amb 3 5)) (b 1)) (list a b)))",
       {"(3 1)", "(5 1)"}},
      {"(define a (amb 3 5)) (define b 1) (define (main) (list a b))",
       {"(3 1)", "(5 1)"}},
      {"(define (main) (define a (amb 3 5)) (define b 1) (require (= a 5)) "
       "(list a b))",
       {"(5 1)"}},
      {"(define (main) '((40002) (1 . 0)))", {"((40002) (1 . 0))"}},
      {"(define (main) '((#t) (1 . 0) (70000 1) (2 . 3) (4 5)))",
       {"((_non_nil) (1 . 0) (70000 1) (2 . 3) (4 5))"}},
  };
  for (const Case& c : cases) {
    const std::string code = compiled(c.source);
    ASSERT_NE(code, "") << c.source;
    for (const MachineKind kind : {MachineKind::exact, MachineKind::roomy}) {
      const KindRun run = run_on(kind, code, "()", 5, 1'000'000);
      ASSERT_TRUE(run.compared) << c.source;
      EXPECT_EQ(run.answers, c.answers)
          << c.source << (kind == MachineKind::roomy ? " (roomy)" : "");
    }
  }
}

// ---- what the roomy machine adds

// A loop of 3000 tail calls, in a pool far too small for a call entry each.
constexpr const char* kTailLoop =
    "($ldf ($dum $ldc nil $ldf ($ld (0 . 0) $ldc 0 $eq $sel ($ld (0 . 1) "
    "$join) ($ldc nil $ld (0 . 1) $ldc 1 $add $cons $ld (0 . 0) $ldc 1 $sub "
    "$cons $ld (1 . 0) $ap $join) $rtn) $cons $ldf ($ldc nil $ldc 0 $cons "
    "$ld (1 . 0) $cons $ld (0 . 0) $ap $rtn) $rap $rtn) $ap $stop)";

TEST(MachineKinds, TailCallsRunInConstantSpace) {
  const KindRun roomy =
      run_on(MachineKind::roomy, kTailLoop, "(3000)", 1, 1'000'000, 400);
  ASSERT_TRUE(roomy.compared);
  EXPECT_EQ(roomy.answers, std::vector<std::string>{"3000"});
  EXPECT_EQ(roomy.exit_code, -1);
  // The exact machine keeps a call entry for each call, and every cell a
  // collection found reachable: it runs out of cells.
  const KindRun exact =
      run_on(MachineKind::exact, kTailLoop, "(3000)", 1, 1'000'000, 400);
  EXPECT_FALSE(exact.compared);
  // With cells enough, the exact machine gives the same answer, with the
  // "$join" and the "$rtn" after each call that the roomy one skips.
  const KindRun big =
      run_on(MachineKind::exact, kTailLoop, "(3000)", 1, 1'000'000, 200'000);
  ASSERT_TRUE(big.compared);
  EXPECT_EQ(big.answers, roomy.answers);
  // The 3000 calls of the loop each skip "$join" and "$rtn"; the call that
  // starts the loop, "$ap $rtn", skips one "$rtn".
  EXPECT_EQ(big.cycles - roomy.cycles, 2u * 3000u + 1u);
}

// A join chain whose end is no "$rtn", a D too short for it, and code that
// is not a list after "$ap": each is no tail call, and fails or runs as on
// the exact machine.
TEST(MachineKinds, ContinuationsThatDoNotOnlyReturn) {
  const struct {
    const char* code;
    const char* args;
  } cases[] = {
      // "$ap $join" with D empty at the "$join": the call pushes its entry.
      {"($ldf ($ldc 1 $rtn) $ap $join $stop)", "(9)"},
      // "$ap $join" whose join entry continues with "$stop", not "$rtn".
      {"($ldc 1 $sel ($ldf ($ldc 7 $rtn) $ap $join) ($ldc 0 $join) $stop)",
       "(9)"},
      // A join entry whose control is not a list.
      {"($ldf ($ldf ($ldc 5 $rtn) $ap $join $rtn) $ap $stop)", "(9)"},
      // A tail call in a "$sor" alternative, backtracked into.
      {"($ldf ($sor ($ldf ($ldc 1 $rtn) $ap $join) ($ldf ($ldc 2 $rtn) $ap "
       "$join) $rtn) $ap $stop)",
       "(9)"},
      // "$ap" followed by "$rtn" with D too short for the "$rtn".
      {"($ldf ($ldc 3 $rtn) $ap $rtn)", "(9)"},
      // The walk reads the word of the cell after the call before its kind:
      // numbers whose value is the opcode of "$rtn" (35) or "$join" (26),
      // after the call and at the head of a join entry's control, are no
      // signs.
      {"($ldf ($ldc 3 $rtn) $ap 35 $stop)", "(9)"},
      {"($ldf ($ldc 3 $rtn) $ap 26 $stop)", "(9)"},
      {"($ldc 1 $sel ($ldf ($ldc 7 $rtn) $ap $join) ($ldc 0 $join) 35 $stop)",
       "(9)"},
      {"($ldf ($ldc 1 $sel ($ldc 1 $sel ($ldc nil $ldf ($ldc 7 $rtn) $ap "
       "$join) "
       "($ldc 0 $join) 26 $join) ($ldc 0 $join) $rtn) $ap $stop)",
       "(9)"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(same_on_both(c.code, c.code, c.args, 3)) << c.code;
  }
}

// ---- the collections

// Counts how many cells are reachable from `roots` and nil.
int reachable(const CellStore& store, const std::vector<Exp*>& roots) {
  std::vector<const Exp*> stack(roots.begin(), roots.end());
  stack.push_back(store.nil);
  std::vector<const Exp*> seen;
  int n = 0;
  while (!stack.empty()) {
    const Exp* p = stack.back();
    stack.pop_back();
    if (std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
    seen.push_back(p);
    ++n;
    if (ispair(p)) {
      stack.push_back(p->car);
      stack.push_back(p->cdr);
    }
  }
  return n;
}

TEST(MachineKinds, TheRoomyCollectionFreesWhatTheExactOneRetained) {
  SmallWorld world(200);
  CellStore& store = world.store();
  RootList roots;
  Exp* kept = world.read("(1 2 3)");
  Exp* dropped = world.read("(4 5 6 7)");
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(dropped, nullptr);
  roots.cells = {kept, dropped};
  capture([&] { store.collectgarbage(roots); });
  const int exact_free = store.last_collected();
  EXPECT_EQ(verify_pool(store), "");
  // The exact collection retained the dropped list for good; the roomy one
  // frees it.
  roots.cells = {kept};
  const Outcome report = capture([&] { store.collect_unreachable(roots); });
  EXPECT_EQ(store.last_marked(), reachable(store, roots.cells));
  EXPECT_EQ(store.last_collected(),
            store.pool_size() - 1 - store.last_marked());
  EXPECT_GT(store.last_collected(), exact_free);
  EXPECT_EQ(verify_pool(store), "");
  EXPECT_NE(report.console.find(
                "marked    = " + std::to_string(store.last_marked()) + "\n"),
            std::string::npos);
  EXPECT_EQ(world.print(kept), "(1 2 3)");
  // An exact collection after a roomy one keeps the pool sound, and frees
  // nothing that is still reachable.
  Exp* more = nullptr;
  capture([&] {
    more = store.newpair();
    more->car = kept;
    more->cdr = store.nil;
  });
  roots.cells = {more};
  capture([&] { store.collectgarbage(roots); });
  EXPECT_EQ(verify_pool(store), "");
  EXPECT_EQ(world.print(more), "((1 2 3))");
  // A pair stored into a retained pair is reached by either collection.
  Exp* tail = world.read("(8 9)");
  store.setcar(more, tail);
  capture([&] { store.collect_unreachable(roots); });
  EXPECT_EQ(verify_pool(store), "");
  EXPECT_EQ(world.print(more), "((8 9))");
  EXPECT_EQ(store.last_marked(), reachable(store, roots.cells));
}

// Marking with prefetching visits cells in another order, with the same
// counts in every report.
TEST(MachineKinds, PrefetchingMarksTheSameCells) {
  const std::string fib = slurp(kSource / "examples/fibonacci/code");
  for (MachineKind kind : {MachineKind::exact, MachineKind::roomy}) {
    std::string consoles[2];
    for (int prefetch = 0; prefetch < 2; ++prefetch) {
      SmallWorld world(3000);
      world.store().set_prefetching(prefetch == 1);
      Exp* c = world.read(fib);
      Exp* a = world.read("(12)");
      ASSERT_NE(c, nullptr);
      consoles[prefetch] = capture([&] {
                             Machine& m = world.machine();
                             m.set_kind(kind);
                             m.load(c, a);
                             m.eval();
                           }).console;
    }
    EXPECT_NE(consoles[0].find("marked    = "), std::string::npos);
    EXPECT_EQ(consoles[0], consoles[1]);
  }
}

// A pool links its cells a part at a time: its start-up report counts every
// cell, and cells are handed out across the parts in the order of a pool
// linked at once.
TEST(MachineKinds, ALargePoolLinksItsCellsAsTheyAreNeeded) {
  constexpr int kCells = 150'000;
  SmallWorld world(kCells);
  CellStore& store = world.store();
  EXPECT_GT(store.unlinked(), 0);
  EXPECT_EQ(store.free_cells(), kCells - 2);
  EXPECT_EQ(verify_pool(store), "");
  Exp* previous = store.freeptr;
  int taken = 0;
  const Outcome taking = capture([&] {
    for (; taken < kCells - 2; ++taken) {
      Exp* x = store.makeexp();
      if (taken > 0 && x != previous - 1) return;
      previous = x;
    }
  });
  EXPECT_EQ(taken, kCells - 2);
  EXPECT_FALSE(taking.halt);
  EXPECT_EQ(store.unlinked(), 0);
  EXPECT_EQ(store.free_cells(), 0);
  const Outcome empty = capture([&] { store.makeexp(); });
  EXPECT_NE(empty.console.find("[makeexp] OUT OF MEMORY!"), std::string::npos);
}

TEST(MachineKinds, ALargePoolReportsEveryCell) {
  for (int cells : {2, 3, 65'537, 65'538, 200'000}) {
    const Outcome started = capture([&] {
      Program program(PoolSize::of(cells).value());
      program.startup();
    });
    for (const char* count : {"uplinks = ", "downlinks = ", "count = "}) {
      EXPECT_NE(started.console.find(count + std::to_string(cells) + "\n"),
                std::string::npos)
          << cells << " " << count;
    }
  }
}

}  // namespace

}  // namespace secdr::test
