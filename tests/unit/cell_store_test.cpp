// The cell store, names and signs: accessor failures, isnada, the name
// table's bound, the sign texts, taking cells from the pool, the pool's size.
#include "cells/cell_store.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cells/name_table.h"
#include "cells/pool_size.h"
#include "reader/parser.h"
#include "reader/signs.h"
#include "support/world.h"

namespace secdr::test {
namespace {

TEST(CellStore, AccessorsOfTheRightKind) {
  SmallWorld world;
  Exp* number = world.read("-7\n");
  Exp* sign = world.read("$rplaca\n");
  Exp* pair = world.read("(a . 5)\n");
  ASSERT_TRUE(number && sign && pair);
  Outcome outcome = capture([&] {
    EXPECT_EQ(index(world.store().nil), 1);
    EXPECT_EQ(value(number), -7);
    EXPECT_EQ(key(sign), 37);
    EXPECT_EQ(world.names().name(index(car(pair))), "a");
    EXPECT_EQ(value(cdr(pair)), 5);
  });
  EXPECT_FALSE(outcome.halt);
  EXPECT_EQ(outcome.console, "");
}

TEST(CellStore, AccessorFailures) {
  SmallWorld world;
  Exp* nil = world.store().nil;
  Exp* number = world.read("5\n");
  Exp* sign = world.read("$add\n");
  Exp* pair = world.read("(a)\n");
  ASSERT_TRUE(number && sign && pair);
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"car of nil", [&] { car(nil); }, "[car] arg not _pair! 0\n"},
      {"car of a number", [&] { car(number); }, "[car] arg not _pair! 1\n"},
      {"car of a sign", [&] { car(sign); }, "[car] arg not _pair! 2\n"},
      {"cdr of nil", [&] { cdr(nil); }, "[cdr] arg not _pair! 0\n"},
      {"cdr of a number", [&] { cdr(number); }, "[cdr] arg not _pair! 1\n"},
      {"cdr of a sign", [&] { cdr(sign); }, "[cdr] arg not _pair! 2\n"},
      {"index of a number", [&] { index(number); },
       "[index] arg not _symbol!\n"},
      {"index of a pair", [&] { index(pair); }, "[index] arg not _symbol!\n"},
      {"value of nil", [&] { value(nil); }, "[value] arg not _number!\n"},
      {"value of a sign", [&] { value(sign); }, "[value] arg not _number!\n"},
      {"key of a pair", [&] { key(pair); }, "[key] arg not _sign!\n"},
      {"key of a number", [&] { key(number); }, "[key] arg not _sign!\n"},
  };
  for (const Case& c : cases) {
    Outcome outcome = capture(c.call);
    ASSERT_TRUE(outcome.halt) << c.what;
    EXPECT_EQ(outcome.halt->exit_code, 0) << c.what;
    EXPECT_FALSE(outcome.halt->runtime_error) << c.what;
    EXPECT_EQ(outcome.console, c.line) << c.what;
    EXPECT_EQ(outcome.out, "") << c.what;
  }
}

TEST(CellStore, IsNada) {
  SmallWorld world;
  struct Case {
    const char* text;  // nullptr: the shared nil cell
    bool nada;
  };
  for (const Case c :
       {Case{nullptr, true}, Case{"nil\n", true}, Case{"NIL\n", true},
        Case{"nill\n", false}, Case{"a\n", false}, Case{"0\n", false},
        Case{"1\n", false}, Case{"$add\n", false}, Case{"(nil)\n", false},
        Case{"(a . nil)\n", false}}) {
    Exp* x = c.text == nullptr ? world.store().nil : world.read(c.text);
    ASSERT_NE(x, nullptr);
    bool result = !c.nada;
    Outcome outcome = capture([&] { result = isnada(x); });
    const char* what = c.text == nullptr ? "store.nil" : c.text;
    EXPECT_EQ(result, c.nada) << what;
    EXPECT_EQ(outcome.console, "") << what;
    EXPECT_FALSE(outcome.halt) << what;
  }
  // The symbol read as nil is a cell of its own with the index of nil.
  Exp* read_nil = world.read("nil\n");
  EXPECT_NE(read_nil, world.store().nil);
  EXPECT_EQ(index(read_nil), index(world.store().nil));
}

TEST(NameTable, InternsOnceAndKeepsCase) {
  SmallWorld world;
  NameTable& names = world.names();
  EXPECT_EQ(names.namecount(), 1);
  EXPECT_EQ(names.intern("nil"), 1);
  const std::uint8_t abc = names.intern("abc");
  EXPECT_EQ(abc, 2);
  EXPECT_EQ(names.intern("ABC"), 3);
  EXPECT_EQ(names.intern("abc"), abc);
  EXPECT_EQ(names.namecount(), 3);
  // Two cells for one name: different cells, equal indexes.
  Exp* first = makesymbol(world.store(), names, "abc");
  Exp* second = makesymbol(world.store(), names, "abc");
  EXPECT_NE(first, second);
  EXPECT_EQ(index(first), abc);
  EXPECT_EQ(index(second), abc);
  // From the input both spellings arrive lower-cased, as one name.
  EXPECT_EQ(index(world.read("AbC\n")), abc);
}

TEST(NameTable, OverflowAtTheHundredAndFirstName) {
  SmallWorld world;
  NameTable& names = world.names();
  for (int k = 2; k <= 100; ++k) {
    EXPECT_EQ(names.intern(std::string("n").append(std::to_string(k))), k);
  }
  EXPECT_EQ(names.namecount(), 100);
  // Known names are still found when the table is full.
  Outcome found = capture([&] {
    EXPECT_EQ(names.intern("nil"), 1);
    EXPECT_EQ(names.intern("n50"), 50);
    EXPECT_EQ(names.intern("n100"), 100);
  });
  EXPECT_FALSE(found.halt);
  EXPECT_EQ(found.console, "");

  Outcome overflow = capture([&] { names.intern("n101"); });
  ASSERT_TRUE(overflow.halt);
  EXPECT_EQ(overflow.halt->exit_code, 0);
  EXPECT_EQ(overflow.console, "nametable overflow\n");
  EXPECT_EQ(names.namecount(), 100);

  // While a file is read the message continues the line of echoed input.
  Exp* result = nullptr;
  Outcome reading = world.read_outcome("(nil n7 zz)\n", result);
  ASSERT_TRUE(reading.halt);
  EXPECT_EQ(reading.halt->exit_code, 0);
  EXPECT_EQ(reading.console, "(nil n7 zz)nametable overflow\n");
}

TEST(NameTable, EmptyPoolFailsBeforeTheNameIsInterned) {
  SmallWorld world(4);  // basecell, nil and two free cells
  Outcome outcome = capture([&] {
    makesymbol(world.store(), world.names(), "a");
    makesymbol(world.store(), world.names(), "b");
    makesymbol(world.store(), world.names(), "c");
  });
  ASSERT_TRUE(outcome.halt);
  EXPECT_EQ(outcome.console, "[makeexp] OUT OF MEMORY!\n");
  EXPECT_EQ(world.names().namecount(), 3);
  EXPECT_EQ(world.names().name(3), "b");
}

TEST(Signs, AllTextsRoundTrip) {
  SmallWorld world;
  std::set<std::string_view> texts;
  for (int k = 0; k < kOpcodeCount; ++k) {
    const auto opcode = static_cast<std::uint8_t>(k);
    const std::string_view text = signname(opcode);
    texts.insert(text);
    EXPECT_LE(text.size(), 7u) << text;
    // Through the reader, in capitals too, and back through the printer.
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    for (const std::string& input : {std::string(text), upper}) {
      Exp* sign = world.read(input + "\n");
      ASSERT_NE(sign, nullptr) << input;
      ASSERT_TRUE(issign(sign)) << input;
      EXPECT_EQ(key(sign), k) << input;
      EXPECT_EQ(world.print(sign), text) << input;
    }
  }
  EXPECT_EQ(texts.size(), 42u);
}

TEST(Signs, InvalidTexts) {
  for (const char* text : {"$ADD", "$Ap", "$", "$apx", "add", "$add ", ""}) {
    Outcome outcome = capture([&] { getopcode(text); });
    ASSERT_TRUE(outcome.halt) << text;
    EXPECT_EQ(outcome.halt->exit_code, 0);
    EXPECT_EQ(outcome.console,
              std::string("\n[getopcode] invalid _sign: ") + text + "\n");
  }
}

TEST(Signs, EmptyPoolFailsBeforeTheTextIsLookedUp) {
  SmallWorld world(2);  // basecell and nil only
  Outcome outcome = capture([&] { makesign(world.store(), "$bad"); });
  ASSERT_TRUE(outcome.halt);
  EXPECT_EQ(outcome.console, "[makeexp] OUT OF MEMORY!\n");
}

// The cell chain from basecell upward: the order in which the cells were
// obtained from the heap.
std::vector<Exp*> cells_upward(const CellStore& store) {
  std::vector<Exp*> cells;
  for (Exp* p = store.basecell; p != nullptr; p = p->uplink) cells.push_back(p);
  return cells;
}

TEST(CellStore, HandsOutCellsInReverseCreationOrder) {
  SmallWorld world(10);
  CellStore& store = world.store();
  const std::vector<Exp*> created = cells_upward(store);
  ASSERT_EQ(created.size(), 10u);
  // nil took the last block obtained.
  EXPECT_EQ(created.back(), store.nil);
  // Old contents stay in a cell that is handed out, marks are 0.
  setatom(store.freeptr, ExpType::number, 77);
  for (std::size_t k = 8; k >= 1; --k) {
    Exp* const uplink = created[k]->uplink;
    Exp* const downlink = created[k]->downlink;
    Exp* cell = store.makeexp();
    ASSERT_EQ(cell, created[k]) << "cell " << k;
    EXPECT_FALSE(ismarked(cell));
    EXPECT_EQ(cell->uplink, uplink);
    EXPECT_EQ(cell->downlink, downlink);
    if (k == 8) {
      EXPECT_TRUE(isnumber(cell));
      EXPECT_EQ(payload(cell), 77);
    }
  }
  EXPECT_EQ(store.freeptr, store.basecell);
  EXPECT_EQ(cells_upward(store), created);
  Outcome outcome = capture([&] { store.makeexp(); });
  ASSERT_TRUE(outcome.halt);
  EXPECT_EQ(outcome.halt->exit_code, 0);
  EXPECT_EQ(outcome.console, "[makeexp] OUT OF MEMORY!\n");
  EXPECT_EQ(store.freeptr, store.basecell);
}

TEST(CellStore, ReadingLargerThanThePoolRunsOutOfMemory) {
  // 18 free cells: nine pairs and nine symbols, then the pair of j fails
  // once j and the look-ahead after it have been read.
  SmallWorld world(20);
  Exp* result = nullptr;
  Outcome outcome = world.read_outcome("(a b c d e f g h i j)\n", result);
  ASSERT_TRUE(outcome.halt);
  EXPECT_EQ(outcome.halt->exit_code, 0);
  EXPECT_EQ(outcome.console, "(a b c d e f g h i j)[makeexp] OUT OF MEMORY!\n");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(verify_pool(world.store()), "");

  // One element fewer uses exactly the free cells and reads.
  SmallWorld exact(20);
  Exp* list = exact.read("(a b c d e f g h i)\n");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(exact.print(list), "(a b c d e f g h i)");
  EXPECT_EQ(exact.store().freeptr, exact.store().basecell);
}

// The pool's size is a parameter: every count of the reports holds at a
// size far beyond 16 bits.
TEST(CellStore, PoolOfSixteenMillionCells) {
  constexpr std::int32_t kCells = 16'777'216;
  Program program{PoolSize(kCells)};
  Outcome startup = capture([&] { program.startup(); });
  ASSERT_FALSE(startup.halt);
  const std::string bytes = std::to_string(CellStore::heap_bytes(kCells));
  EXPECT_NE(startup.console.find("(available memory = " + bytes + ")\n"),
            std::string::npos);
  for (const char* count : {"uplinks = ", "downlinks = ", "count = "}) {
    EXPECT_NE(startup.console.find(count + std::to_string(kCells) + "\n"),
              std::string::npos)
        << count;
  }
  EXPECT_EQ(program.store.pool_size(), kCells);

  // A list of 10 pairs held by S; everything else is collected.
  Machine& m = program.machine;
  Exp* const list = Reader(program.store, program.names)
                        .readtext("(0 1 2 3 4 5 6 7 8 9)", Echo::off);
  m.load(list, program.store.nil);
  Outcome collection = capture([&] {
    m.eval();  // interns the machine's two symbols; fails at once on C
  });
  ASSERT_TRUE(collection.halt);
  collection = capture([&] { program.store.collectgarbage(m); });
  // Marked: nil, omega, nonnil, C's 10 pairs and 10 numbers, S's pair.
  const int marked = 3 + 20 + 1;
  EXPECT_NE(collection.console.find(
                "marked    = " + std::to_string(marked) +
                "\ncollected = " + std::to_string(kCells - 1 - marked) +
                "\ntotal     = " + std::to_string(kCells - 1) + "\n"),
            std::string::npos)
      << collection.console;
  EXPECT_EQ(verify_pool(program.store), "");
}

// A size is had from a number only within the bounds, whatever the number:
// one beyond 32 bits is out of range, not cut to its low bits.
TEST(PoolSize, OnlyCountsWithinTheBoundsMakeASize) {
  struct Case {
    std::int64_t cells;
    bool allowed;
  };
  const Case cases[] = {
      {std::numeric_limits<std::int64_t>::min(), false},
      {-1, false},
      {0, false},
      {1, true},
      {2, true},
      {32'767, true},
      {33'554'431, true},
      {33'554'432, true},
      {33'554'433, false},
      {std::numeric_limits<std::int32_t>::max(), false},
      {(std::int64_t{1} << 32) + 1, false},
      {std::numeric_limits<std::int64_t>::max(), false},
  };
  for (const Case& c : cases) {
    const std::optional<PoolSize> size = PoolSize::of(c.cells);
    ASSERT_EQ(size.has_value(), c.allowed) << c.cells;
    if (size) {
      EXPECT_EQ(size->cells(), c.cells);
    }
  }
  EXPECT_EQ(PoolSize::of(PoolSize::kLeast)->cells(), 1);
  EXPECT_EQ(PoolSize::of(PoolSize::kMost)->cells(), 33'554'432);
  EXPECT_EQ(PoolSize().cells(), 32'767);
  EXPECT_EQ(PoolSize(), PoolSize(PoolSize::kDefault));
  EXPECT_LT(PoolSize(100), PoolSize(101));
}

// The larger pool is twice the size, never beyond the most.
TEST(PoolSize, DoubledStaysWithinTheBounds) {
  struct Case {
    std::int64_t cells;
    std::int64_t doubled;
  };
  const Case cases[] = {
      {1, 2},
      {32'767, 65'534},
      {16'777'215, 33'554'430},
      {16'777'216, 33'554'432},
      {16'777'217, 33'554'432},
      {33'554'432, 33'554'432},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PoolSize::of(c.cells)->doubled().cells(), c.doubled) << c.cells;
  }
}

// A world's pool has the size it was given.
TEST(PoolSize, AWorldsPoolHasItsSize) {
  for (const PoolSize size : {PoolSize(2), PoolSize(), PoolSize(70'000)}) {
    Program program(size);
    const Outcome startup = capture([&] { program.startup(); });
    ASSERT_FALSE(startup.halt);
    EXPECT_EQ(program.store.pool_size(), size.cells());
    EXPECT_EQ(program.store.free_cells(), size.cells() - 2);
  }
}

}  // namespace
}  // namespace secdr::test
