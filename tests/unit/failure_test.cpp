// A failure as a value: the Halt names the failure's kind and instruction,
// the machine keeps the registers as the failing cycle found them, and the
// Lisp's words for each kind come from their one table.
#include "host/failure.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "host/trace.h"
#include "instructions/opcode.h"
#include "lisp/compiler.h"
#include "lisp/failure_words.h"
#include "machine/cycle_policy.h"
#include "support/world.h"

namespace secdr::test {

namespace {

// The state line of each cycle as it begins, the last one kept: what a
// report of a failure in that cycle shows.
class LastCycle final : public CycleHook {
 public:
  explicit LastCycle(const NameTable& names) : names_(names) {}
  void instruction(std::uint64_t cycle, const Exp* instruction,
                   const Registers& registers) override {
    line = state_line(names_, cycle, instruction, registers);
  }
  std::string line;

 private:
  const NameTable& names_;
};

struct Failed {
  Halt halt;
  std::uint64_t cycles;
  std::string kept;    // failed_cycle_line of the plain run
  std::string traced;  // the last cycle's line of a traced run
};

// Runs `code` twice in fresh pools of `cells`: plainly, which must fail, and
// traced, whose last cycle's line is what the failed cycle must read as.
Failed run_failing(const std::string& code, const std::string& args,
                   int cells) {
  Failed failed{};
  {
    SmallWorld world(cells);
    Machine& m = world.machine();
    Exp* const program = world.read(code);
    Exp* const arglist = world.read(args);
    const Outcome outcome = capture([&] {
      m.load(program, arglist);
      m.eval();
    });
    EXPECT_TRUE(outcome.halt.has_value()) << code;
    if (!outcome.halt) return failed;
    failed.halt = *outcome.halt;
    failed.cycles = world.program().counters.total();
    failed.kept = failed_cycle_line(world.names(), failed.cycles, failed.halt,
                                    m.failed_cycle());
  }
  SmallWorld world(cells);
  Machine& m = world.machine();
  Exp* const program = world.read(code);
  Exp* const arglist = world.read(args);
  LastCycle last(world.names());
  capture([&] {
    TracedCycle policy(last);
    m.load(program, arglist);
    m.eval(policy);
  });
  failed.traced = last.line;
  return failed;
}

struct FailureCase {
  const char* code;
  const char* args;
  Failure kind;
  Opcode instruction;
};

TEST(Failure, TheFailedCycleReadsAsItBegan) {
  const FailureCase cases[] = {
      {"($ldc 1 $car $stop)", "nil", Failure::car_of_atom, Opcode::CAR},
      {"($ldc 1 $cadr $stop)", "nil", Failure::cdr_of_atom, Opcode::CADR},
      {"($ldc a $ldc 1 $add $stop)", "nil", Failure::add_of_non_numbers,
       Opcode::ADD},
      {"($ldc 1 $ldc 0 $div $stop)", "nil", Failure::zero_divide, Opcode::DIV},
      {"($ldc (1) $ldc 5 $ap $stop)", "nil", Failure::car_of_atom, Opcode::AP},
      // "$rtn" makes its cell, then finds D too short.
      {"($ldc 7 $rtn)", "nil", Failure::car_of_atom, Opcode::RTN},
      {"($ld (0 . 3) $stop)", "nil", Failure::car_of_atom, Opcode::LD},
      {"($ldc 1 $ldc 2 $rplaca $stop)", "nil", Failure::setcar_of_atom,
       Opcode::RPLACA},
      {"($ldc 1 $ap0 $stop)", "nil", Failure::car_of_atom, Opcode::AP0},
      // "$rap" stores into the closure's environment and pushes a cell on
      // D before it finds E no pair.
      {"($ldc (2) $ldc (($rtn) 1) $rap $stop)", "nil", Failure::cdr_of_atom,
       Opcode::RAP},
      {"($ldc 1 $sel $stop)", "nil", Failure::cdr_of_atom, Opcode::SEL},
      {"($bkpt)", "nil", Failure::car_of_atom, Opcode::BKPT},
  };
  for (const FailureCase& c : cases) {
    const Failed failed = run_failing(c.code, c.args, 2000);
    EXPECT_EQ(failed.halt.kind, c.kind) << c.code;
    EXPECT_EQ(failed.halt.instruction, static_cast<int>(c.instruction))
        << c.code;
    EXPECT_FALSE(failed.kept.empty()) << c.code;
    EXPECT_EQ(failed.kept, failed.traced) << c.code;
  }
}

// In pools too small for it, a recursive program runs out of cells in
// several instructions, "$ap" among them, whose collections may give the
// pairs it took off S to the cells it makes: each failed cycle still reads
// as the traced run saw it begin.
TEST(Failure, OutOfCellsReadsAsTheCycleBegan) {
  const std::string fib =
      "($dum $ldc nil $ldf ($ld (0 . 0) $ldc 2 $lt $sel ($ld (0 . 0) $join) "
      "($ldc nil $ld (0 . 0) $ldc 1 $sub $cons $ld (1 . 0) $ap $ldc nil "
      "$ld (0 . 0) $ldc 2 $sub $cons $ld (1 . 0) $ap $add $join) $rtn) "
      "$cons $ldf ($ld (0 . 0) $rtn) $rap $ap $stop)";
  std::vector<int> seen(kOpcodeCount, 0);
  for (int cells = 120; cells <= 260; cells += 7) {
    const Failed failed = run_failing(fib, "(14)", cells);
    ASSERT_TRUE(out_of_cells(failed.halt.kind)) << cells;
    ASSERT_GE(failed.halt.instruction, 0) << cells;
    ++seen[static_cast<std::size_t>(failed.halt.instruction)];
    EXPECT_EQ(failed.kept, failed.traced) << cells;
  }
  EXPECT_GT(seen[static_cast<std::size_t>(Opcode::AP)], 0);
}

TEST(Failure, AFailedFetchNamesNoInstruction) {
  SmallWorld world;
  Machine& m = world.machine();
  Exp* const program = world.read("($ldc 1 5 $stop)");
  const Outcome outcome = capture([&] {
    m.load(program, world.read("nil"));
    m.eval();
  });
  ASSERT_TRUE(outcome.halt);
  EXPECT_EQ(outcome.halt->kind, Failure::fetch_of_non_sign);
  EXPECT_TRUE(at_fetch(outcome.halt->kind));
  EXPECT_EQ(outcome.halt->instruction, Halt::kNoInstruction);
  // The registers stand where the last cycle left them, C at the number.
  EXPECT_EQ(registers_text(world.names(), m.failed_cycle()),
            "S=(1 nil)  E=nil  C=(5 $stop)  D=nil  R=nil");
  EXPECT_EQ(m.C, m.failed_cycle().C);
}

using Neighbour = FailedInstruction::Neighbour;
constexpr Neighbour same(Opcode op) { return {static_cast<int>(op), true}; }
constexpr Neighbour other(Opcode op) { return {static_cast<int>(op), false}; }

// A call of a list that is no code: the fetch after the "$ap" fails, and
// the machine says which call came before it and the code after that
// call's sign, on both machines, in one run or with the run taken in
// slices that end right after the call.
TEST(Failure, AFailedFetchNamesTheCallBeforeIt) {
  const std::string code = "($ldc nil $ldc (5) $ap $stop)";
  for (const MachineKind kind : {MachineKind::exact, MachineKind::roomy}) {
    for (const std::uint64_t slice : {std::uint64_t{0}, std::uint64_t{3}}) {
      SmallWorld world;
      Machine& m = world.machine();
      m.set_kind(kind);
      Exp* const program = world.read(code);
      const Outcome outcome = capture([&] {
        m.load(program, world.read("nil"));
        if (slice == 0) {
          m.eval();
        } else {
          BudgetedCycle first(slice);
          m.eval(first);
          BudgetedCycle rest(100);
          m.proceed(rest);
        }
      });
      ASSERT_TRUE(outcome.halt);
      EXPECT_EQ(outcome.halt->kind, Failure::fetch_of_atom);
      EXPECT_EQ(m.failed_call().op, static_cast<int>(Opcode::AP));
      // The code after "$ap": ($stop), the program's last pair.
      const Exp* stop = program->cdr->cdr->cdr->cdr->cdr;
      EXPECT_EQ(m.failed_call().rest, stop);
      EXPECT_EQ(m.failed_sign(), nullptr);
    }
  }
}

// Any other failure, and a failed fetch after no call, names no call.
TEST(Failure, OnlyAFetchAfterACallNamesTheCall) {
  for (const char* code : {"($ldc 1 5 $stop)", "($ldc 1 $car $stop)"}) {
    SmallWorld world;
    Machine& m = world.machine();
    Exp* const program = world.read(code);
    const Outcome outcome = capture([&] {
      m.load(program, world.read("nil"));
      m.eval();
    });
    ASSERT_TRUE(outcome.halt) << code;
    EXPECT_EQ(m.failed_call().op, -1) << code;
    EXPECT_EQ(m.failed_call().rest, nullptr) << code;
  }
}

struct WordsCase {
  Failure kind;
  Opcode op;
  const char* step;  // the accessor's step that found no pair, or ""
  std::array<Neighbour, FailedInstruction::kNeighbours> before;
  std::array<Neighbour, FailedInstruction::kNeighbours> after;
  const char* words;  // "" : the machine's line stands
};

// Each kind with S's top "A" and second "B", the accessor's part "P", and
// the neighbours that tell the procedure the program called and the order
// of its operands.
TEST(Failure, TheLispsWordsForEachKind) {
  const WordsCase cases[] = {
      {Failure::conspair_out_of_cells, Opcode::AP, "", {}, {}, "out of cells"},
      {Failure::consnumber_out_of_cells,
       Opcode::ADD,
       "",
       {},
       {},
       "out of cells"},
      {Failure::zero_divide, Opcode::DIV, "", {}, {}, "division by zero"},
      {Failure::div_of_non_numbers,
       Opcode::DIV,
       "",
       {},
       {},
       "quotient of B and A, which are not both numbers"},
      // remainder in place: a - (a quotient b) * b.
      {Failure::div_of_non_numbers,
       Opcode::DIV,
       "",
       {},
       {other(Opcode::LD), same(Opcode::MUL), same(Opcode::SUB)},
       "remainder of B and A, which are not both numbers"},
      // The same instructions of other expressions are a quotient.
      {Failure::div_of_non_numbers,
       Opcode::DIV,
       "",
       {},
       {other(Opcode::LD), other(Opcode::MUL), other(Opcode::SUB)},
       "quotient of B and A, which are not both numbers"},
      // "+" and "*" push their left operand last, "-" first.
      {Failure::add_of_non_numbers,
       Opcode::ADD,
       "",
       {},
       {},
       "+ of A and B, which are not both numbers"},
      {Failure::mul_of_non_numbers,
       Opcode::MUL,
       "",
       {},
       {},
       "* of A and B, which are not both numbers"},
      {Failure::sub_of_non_numbers,
       Opcode::SUB,
       "",
       {},
       {},
       "- of B and A, which are not both numbers"},
      // A "-" whose right operand runs first, turned round after.
      {Failure::sub_of_non_numbers,
       Opcode::SUB,
       "",
       {},
       {same(Opcode::LDC), same(Opcode::MUL)},
       "- of A and B, which are not both numbers"},
      {Failure::car_of_atom,
       Opcode::AP,
       "",
       {},
       {},
       "a call of A, which is not a procedure"},
      {Failure::cdr_of_atom,
       Opcode::RAP,
       "",
       {},
       {},
       "a call of A, which is not a procedure"},
      {Failure::car_of_atom,
       Opcode::AP0,
       "",
       {},
       {},
       "force of A, which is not a recipe"},
      {Failure::value_of_non_number,
       Opcode::LD,
       "",
       {},
       {},
       "a variable that its frame does not hold (a call with too few "
       "arguments)"},
      // The pair set-car! changes is on top, its new car below.
      {Failure::setcar_of_atom,
       Opcode::RPLACA,
       "",
       {},
       {},
       "set-car! of A, which is not a pair"},
      {Failure::cdr_of_atom,
       Opcode::CDR,
       "cdr",
       {},
       {},
       "cdr of A, which is not a pair"},
      // An accessor of several steps names the part that is no pair.
      {Failure::car_of_atom,
       Opcode::CADDR,
       "car",
       {},
       {},
       "car of P, which is not a pair, in caddr"},
      {Failure::cdr_of_atom,
       Opcode::CADDR,
       "cdr",
       {},
       {},
       "cdr of P, which is not a pair, in caddr"},
      // caadr: "$cdr" then "$caar", of one expression.
      {Failure::car_of_atom,
       Opcode::CAAR,
       "car",
       {same(Opcode::CDR), other(Opcode::CAR)},
       {},
       "car of P, which is not a pair, in caadr"},
      {Failure::cdr_of_atom,
       Opcode::CDR,
       "cdr",
       {},
       {same(Opcode::CAAR), other(Opcode::CDR)},
       "cdr of P, which is not a pair, in caadr"},
      // An instruction with operands, or a kind the Lisp has no words for.
      {Failure::car_of_atom, Opcode::SEL, "", {}, {}, ""},
      {Failure::runtime_error, Opcode::EQ, "", {}, {}, ""},
      {Failure::no_pool,
       Opcode::AP,
       "",
       {},
       {},
       "a call of A, which is not a procedure"},
  };
  for (const WordsCase& c : cases) {
    FailedInstruction failed;
    failed.kind = c.kind;
    failed.op = static_cast<int>(c.op);
    failed.top = "A";
    failed.second = "B";
    failed.step = c.step;
    if (*c.step != '\0') failed.part = "P";
    failed.before = c.before;
    failed.after = c.after;
    EXPECT_EQ(lisp::failure_words(failed), c.words) << signtext(c.op);
  }
  FailedInstruction none;
  none.kind = Failure::zero_divide;
  none.op = Halt::kNoInstruction;
  EXPECT_EQ(lisp::failure_words(none), "");
}

struct CompileCase {
  std::string source;
  std::string unbound;  // "" : not an unbound variable
};

// A compile error says what it is about as a value: the unbound variable's
// name whole (the message cuts a long one), or nothing for other errors.
TEST(Failure, ACompileErrorNamesItsUnboundVariable) {
  const std::string long_name(60, 'q');
  const CompileCase cases[] = {
      {"(define (main) (f 1))", "f"},
      {"(define (main) (set! counter 1))", "counter"},
      {"(define (main) " + long_name + ")", long_name},
      {"(define (main) (if))", ""},
      {"(define (main) (car 1 2 3))", ""},
  };
  for (const CompileCase& c : cases) {
    const lisp::Compiled compiled = lisp::compile(c.source, "t.scm");
    ASSERT_TRUE(compiled.error.has_value()) << c.source;
    EXPECT_EQ(compiled.error->unbound, c.unbound) << c.source;
    if (!c.unbound.empty()) {
      EXPECT_EQ(compiled.error->message.rfind("unbound variable: ", 0), 0u)
          << c.source;
    }
  }
}

}  // namespace

}  // namespace secdr::test
