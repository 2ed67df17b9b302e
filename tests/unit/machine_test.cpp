// The machine in-process: the two orderings, nth, the slots that three
// instructions leave set, and the nesting bound of structural equality.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/world.h"

namespace secdr::test {

namespace {

// Loads the machine and runs it.
Outcome run_machine(SmallWorld& world, const std::string& code,
                    const std::string& args) {
  Machine& m = world.machine();
  Exp* const program = world.read(code);
  Exp* const arglist = world.read(args);
  return capture([&] {
    m.load(program, arglist);
    m.eval();
  });
}

struct OrderCase {
  const char* left;
  const char* right;
  bool equal;
  bool less;
};

TEST(Machine, EqualityAndOrderTables) {
  const OrderCase cases[] = {
      {"1", "1", true, false},
      {"-3", "2", false, true},
      {"2", "-3", false, false},
      {"5", "abc", false, true},
      {"abc", "5", false, false},
      {"ab", "abc", false, true},
      {"abc", "ab", false, false},
      {"ab", "ab", true, false},
      {"nil", "()", true, false},
      {"$ap", "$ap", true, false},
      {"$ap", "$car", false, false},
      {"$ap", "1", false, false},
      {"1", "$ap", false, false},
      {"(1 2)", "(1 2)", true, false},
      {"(1 2)", "(1 3)", false, false},
      {"(1)", "(2)", false, false},
      {"1", "(1)", false, false},
      {"(a . b)", "(a . b)", true, false},
      {"(a . b)", "(a b)", false, false},
      {"((1 (2)) 3)", "((1 (2)) 3)", true, false},
      {"((1 (2)) 3)", "((1 (5)) 3)", false, false},
  };
  SmallWorld world;
  for (const OrderCase& c : cases) {
    Exp* x = world.read(c.left);
    Exp* y = world.read(c.right);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(world.machine().isequal(x, y), c.equal)
        << c.left << " = " << c.right;
    EXPECT_EQ(world.machine().isless(x, y), c.less)
        << c.left << " < " << c.right;
  }
}

TEST(Machine, NamesAreOrderedByUnsignedBytes) {
  SmallWorld world;
  // Names that the reader cannot make: bytes from 128 up come after "z".
  Exp* high = makesymbol(world.store(), world.names(), "a\xe9");
  Exp* low = makesymbol(world.store(), world.names(), "az");
  Exp* upper = makesymbol(world.store(), world.names(), "aZ");
  EXPECT_TRUE(world.machine().isless(low, high));
  EXPECT_FALSE(world.machine().isless(high, low));
  EXPECT_TRUE(world.machine().isless(upper, low));
  EXPECT_FALSE(world.machine().isless(low, upper));
  EXPECT_FALSE(world.machine().isequal(upper, low));
}

TEST(Machine, NonNilEqualsOnlyItself) {
  SmallWorld world;
  Outcome outcome = run_machine(world, "($stop)", "(9)");
  ASSERT_FALSE(outcome.halt);
  Machine& m = world.machine();
  Exp* other = makesymbol(world.store(), world.names(), "_non_nil");
  EXPECT_TRUE(m.isequal(m.nonnil, other));  // the same name
  EXPECT_FALSE(m.isequal(m.nonnil, world.store().nil));
  EXPECT_FALSE(m.isequal(m.nonnil, m.omega));
}

struct NthCase {
  std::int16_t k;
  const char* list;
  const char* element;  // nullptr: the run ends with `line`
  const char* line;
};

TEST(Machine, Nth) {
  const NthCase cases[] = {
      {0, "(a b c)", "a", nullptr},
      {2, "(a b c)", "c", nullptr},
      {3, "(a b c)", nullptr, "[car] arg not _pair! 0\n"},
      {5, "(a b c)", nullptr, "[cdr] arg not _pair! 0\n"},
      {1, "(a . 7)", nullptr, "[car] arg not _pair! 1\n"},
      {0, "()", nullptr, "[car] arg not _pair! 0\n"},
      // A negative k never reaches 0 before the list ends.
      {-1, "(a b c)", nullptr, "[cdr] arg not _pair! 0\n"},
      {-32768, "(a b c)", nullptr, "[cdr] arg not _pair! 0\n"},
      {-1, "(a b . $ap)", nullptr, "[cdr] arg not _pair! 2\n"},
  };
  SmallWorld world;
  for (const NthCase& c : cases) {
    Exp* list = world.read(c.list);
    Exp* found = nullptr;
    Outcome outcome = capture([&] { found = nth(c.k, list); });
    if (c.element != nullptr) {
      ASSERT_FALSE(outcome.halt) << c.k << " " << c.list;
      EXPECT_EQ(world.print(found), c.element);
    } else {
      ASSERT_TRUE(outcome.halt) << c.k << " " << c.list;
      EXPECT_EQ(outcome.halt->exit_code, 0);
      EXPECT_EQ(outcome.console, c.line) << c.k << " " << c.list;
    }
  }
}

TEST(Machine, Locate) {
  SmallWorld world;
  Exp* env = world.read("((a b) (c d e))");
  Exp* found = nullptr;
  ASSERT_FALSE(
      capture([&] { found = locate(world.read("(1 . 2)"), env); }).halt);
  EXPECT_EQ(world.print(found), "e");
  struct Failure {
    const char* position;
    const char* line;
  };
  for (const Failure f : {Failure{"(0 1)", "[value] arg not _number!\n"},
                          Failure{"5", "[cdr] arg not _pair! 1\n"},
                          Failure{"(7 . 0)", "[cdr] arg not _pair! 0\n"},
                          Failure{"(0 . 2)", "[car] arg not _pair! 0\n"}}) {
    Exp* position = world.read(f.position);
    Outcome outcome = capture([&] { locate(position, env); });
    EXPECT_EQ(outcome.console, f.line) << f.position;
  }
}

// What the slots hold when the machine stops: "$lde" leaves slot 13, "$ap0"
// slots 13 and 14, "$upd" slots 1 and 6; every other slot is back at nil.
struct SlotCase {
  const char* code;
  const char* args;
  // Slot number and the printed content of each slot left set.
  std::vector<std::pair<int, const char*>> set;
};

TEST(Machine, SlotsLeftSetWhenTheMachineStops) {
  const SlotCase cases[] = {
      {"($lde ($ldc 5 $upd) $stop)", "(9)", {{13, "(nil ($ldc 5 $upd))"}}},
      {"($ldc (t . 7) $ap0 $stop)", "(9)", {{13, "(t . 7)"}, {14, "t"}}},
      {"($lde ($ldc 5 $upd) $ap0 $stop)",
       "(9)",
       {{1, "5"},
        {6, "((_non_nil . 5) (9))"},
        {13, "(nil ($ldc 5 $upd))"},
        {14, "nil"}}},
      {"($ldf ($ld (0 . 0) $ld (0 . 1) $sub $rtn) $ap $stop)", "(10 3)", {}},
      {"($ldc nil $ldc 2 $cons $ldc 1 $cons $ldc x $ldc (1 2) $rplaca $stop)",
       "(9)",
       {}},
      {"($sor ($ldc 1 $non) ($ldc 2 $join) $ldc 0 $sel ($join) ($join) "
       "$stop)",
       "(9)",
       {}},
      {"($dum $ldc nil $ldf ($stop) $rap)", "(9)", {}},
      {"($ldc 7 $ldc 2 $div $ldc 1 $eq $stop)", "(9)", {}},
  };
  for (const SlotCase& c : cases) {
    SmallWorld world;
    Outcome outcome = run_machine(world, c.code, c.args);
    ASSERT_FALSE(outcome.halt) << c.code << "\n" << outcome.console;
    Machine& m = world.machine();
    for (int k = 1; k <= MachineState::kSlots; ++k) {
      std::string expected = "nil";
      for (const auto& [number, text] : c.set) {
        if (number == k) expected = text;
      }
      EXPECT_EQ(world.print(m.slot(k)), expected) << c.code << ": slot " << k;
    }
    if (!c.set.empty() && c.set.front().first == 1) {
      // "$upd" stored the evaluated pair into the very stack it left in
      // slot 6, and returned the value it left in slot 1.
      EXPECT_EQ(car(m.slot(6))->cdr, m.slot(1));
    }
  }
}

// The marked count of one collection after the run, with or without the
// recipe that "$lde" left in slot 13.
int marked_after(bool clear_slot_13) {
  SmallWorld world;
  Outcome outcome = run_machine(
      world, "($lde ($ldc 5 $upd) $sel ($join) ($join) $stop)", "(9)");
  if (outcome.halt) return -1;
  if (clear_slot_13) world.machine().slot(13) = world.store().nil;
  outcome = capture([&] { world.store().collectgarbage(world.machine()); });
  const std::size_t at = outcome.console.find("marked    = ");
  if (at == std::string::npos) return -1;
  return std::stoi(outcome.console.substr(at + 12));
}

TEST(Machine, SlotLeftSetIsCountedByTheCollector) {
  // "$sel" dropped the recipe from S; slot 13 alone still holds it: the
  // recipe pair, the pair of its code and environment, and its code list
  // of three pairs, "$ldc", 5 and "$upd".
  const int with_slot = marked_after(false);
  const int without_slot = marked_after(true);
  ASSERT_GT(without_slot, 0);
  EXPECT_EQ(with_slot - without_slot, 8);
}

// A structure of `depth` pairs nested through their cars: ((((nil)))).
Exp* nested(SmallWorld& world, int depth) {
  Exp* x = world.store().nil;
  for (int k = 0; k < depth; ++k) {
    Exp* p = world.store().newpair();
    p->car = x;
    p->cdr = world.store().nil;
    x = p;
  }
  return x;
}

TEST(Machine, EqualityNestsTenThousandLevels) {
  SmallWorld world(32767);
  Exp* a = nested(world, 10'000);
  Exp* b = nested(world, 10'000);
  bool equal = false;
  Outcome outcome = capture([&] { equal = world.machine().isequal(a, b); });
  EXPECT_FALSE(outcome.halt);
  EXPECT_TRUE(equal);

  // A long list opens one level only: its tail is walked, not nested.
  Exp* x = world.store().nil;
  Exp* y = world.store().nil;
  for (int k = 0; k < 5'000; ++k) {
    for (Exp** list : {&x, &y}) {
      Exp* p = world.store().newpair();
      p->car = world.store().nil;
      p->cdr = *list;
      *list = p;
    }
  }
  outcome = capture([&] { equal = world.machine().isequal(x, y); });
  EXPECT_FALSE(outcome.halt);
  EXPECT_TRUE(equal);
}

TEST(Machine, EqualityOfTenThousandAndOneLevelsOverflows) {
  SmallWorld world(32767);
  Exp* a = nested(world, 10'001);
  Exp* b = nested(world, 10'001);
  Outcome outcome = capture([&] { world.machine().isequal(a, b); });
  ASSERT_TRUE(outcome.halt);
  EXPECT_EQ(outcome.halt->exit_code, 202);
  EXPECT_EQ(outcome.out, "Runtime error 202: stack overflow\n");
}

TEST(Machine, ComparingACyclicStructureOverflows) {
  // $rplaca makes x = (x); "$eq" of x with itself never meets an atom.
  const RunResult run = run_program(
      "($ldf ($ld (0 . 0) $ld (0 . 0) $rplaca $ld (0 . 0) $eq $rtn) $ap "
      "$stop)\n",
      "((1))\n");
  EXPECT_EQ(run.exit_code, 202);
  EXPECT_EQ(run.out,
            "[is286Enabled] 8026+ CPU not required.\n"
            "Runtime error 202: stack overflow\n");
  const std::string tail = "[evaluate]" + std::string(35, '-') + "\n";
  EXPECT_EQ(run.console.substr(run.console.size() - tail.size()), tail);
}

// The test-only cycle budget stops the machine silently after that many
// cycles, with the registers as the last instruction left them; a budget
// beyond the program's end changes nothing.
TEST(Machine, CycleBudgetStopsTheCycle) {
  struct Case {
    std::uint64_t budget;
    const char* result;
    const char* total;
    bool stop_line;
  };
  for (const Case c : {Case{1, "1", "1", false}, Case{2, "2", "2", false},
                       Case{4, "3", "4", true}, Case{9, "3", "4", true}}) {
    const RunResult run =
        run_program("($ldc 1 $ldc 2 $ldc 3 $stop)\n", "(9)\n", 32767, c.budget);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, std::string("[is286Enabled] 8026+ CPU not required.\n") +
                           c.result + "\n")
        << "budget " << c.budget;
    EXPECT_NE(run.console.find(std::string("total machine cycles = ") +
                               c.total + "\n"),
              std::string::npos)
        << "budget " << c.budget;
    EXPECT_EQ(run.console.find("[eval] _STOP reached.") != std::string::npos,
              c.stop_line)
        << "budget " << c.budget;
  }
}

}  // namespace
}  // namespace secdr::test
