// Start-up: the processor-check line, the pool's report, nil, and the two
// console routines.
#include <gtest/gtest.h>

#include "platform/console_routines.h"
#include "support/world.h"

namespace secdr::test {
namespace {

// These 79 dashes match the width of the two heading lines, where 32 dashes stand on each side of
// a 15-character label.
constexpr const char* kDashes =
    "-------------------------------------------------------------------------"
    "------";

// Starts up with the default heap and compares the whole console text, so a changed, missing or
// reordered report line fails here. The numbers fit blocks of 24 bytes: 32767 * 24 = 786408, which
// leaves 16 of the 786424 bytes, too few for another block.
TEST(Startup, ProgramHeapReport) {
  Program program;
  Outcome outcome = capture([&] { program.startup(); });
  EXPECT_FALSE(outcome.halt);
  // The processor-check line goes to the program's output, while the heap report goes to the
  // console, so the two are compared separately.
  EXPECT_EQ(outcome.out, "[is286Enabled] 8026+ CPU not required.\n");
  const std::string dashes = kDashes;
  EXPECT_EQ(outcome.console, std::string(32, '-') + "initialize heap" +
                                 std::string(32, '-') +
                                 "\n"
                                 "(available memory = 786424)\n"
                                 "(biggest free block 786424)\n" +
                                 std::string(32, '-') + "HeapFunc Status" +
                                 std::string(32, '-') +
                                 "\n"
                                 "(available memory = 16)\n"
                                 "(biggest free block 16)\n" +
                                 dashes +
                                 "\n"
                                 "uplinks = 32767\n"
                                 "(available memory = 16)\n"
                                 "(biggest free block 16)\n"
                                 "test downlinks.....\n"
                                 "downlinks = 32767\n"
                                 "test uplinks...\n"
                                 "count = 32767\n"
                                 "initialization complete.\n");
  // All but basecell and nil are free.
  int free_cells = 0;
  // Follows the free list through downlink from freeptr. The walk ends only on reaching basecell,
  // which is therefore not counted.
  for (Exp* p = program.store.freeptr; p != program.store.basecell;
       p = p->downlink) {
    ++free_cells;
  }
  // 32767 cells less basecell and nil.
  EXPECT_EQ(free_cells, 32765);
  EXPECT_TRUE(isnada(program.store.nil));
  EXPECT_EQ(exptype(program.store.nil), ExpType::symbol);
  // nil is the first name entered, so its index is 1 and the name table holds nothing else yet.
  EXPECT_EQ(index(program.store.nil), 1);
  EXPECT_EQ(program.names.namecount(), 1);
  EXPECT_EQ(program.names.name(1), "nil");
}

// 24 bytes hold exactly one cell. The pool is built and reported with a count of 1, but basecell
// takes that cell, so the first makeexp, for nil, halts.
TEST(Startup, HeapOfOneBlockCannotMakeNil) {
  Program program(HeapCapacity{24});
  Outcome outcome = capture([&] { program.startup(); });
  // An ASSERT, because the next line dereferences halt. Running out of memory still ends with exit
  // code 0.
  ASSERT_TRUE(outcome.halt);
  EXPECT_EQ(outcome.halt->exit_code, 0);
  EXPECT_NE(outcome.console.find("uplinks = 1\n"), std::string::npos);
  EXPECT_NE(outcome.console.find("downlinks = 1\n"), std::string::npos);
  const std::string tail =
      "count = 1\ninitialization complete.\n[makeexp] OUT OF MEMORY!\n";
  EXPECT_EQ(outcome.console.substr(outcome.console.size() - tail.size()), tail);
}

// One byte short of a block: both memory reports show the same 23 bytes, and start-up halts before
// any link is counted.
TEST(Startup, HeapOfNoBlock) {
  Program program(HeapCapacity{23});
  Outcome outcome = capture([&] { program.startup(); });
  ASSERT_TRUE(outcome.halt);
  EXPECT_EQ(outcome.halt->exit_code, 0);
  EXPECT_EQ(outcome.console,
            std::string(32, '-') + "initialize heap" + std::string(32, '-') +
                "\n(available memory = 23)\n(biggest free block 23)\n" +
                std::string(32, '-') + "HeapFunc Status" +
                std::string(32, '-') +
                "\n(available memory = 23)\n(biggest free block 23)\n" +
                kDashes + "\nCAN'T INITIALIZE MEMORY!\n");
}

// The line is filled to 79 columns, and an odd dash goes to the right: length 8 leaves 71, split
// as 35 and 36.
TEST(ConsoleRoutines, WriteCentered) {
  struct Case {
    int length;
    std::size_t left;
    std::size_t right;
  };
  for (const Case c : {Case{0, 39, 40}, Case{8, 35, 36}, Case{21, 29, 29},
                       Case{77, 1, 1}, Case{78, 0, 1}, Case{79, 0, 0}}) {
    const std::string text(static_cast<std::size_t>(c.length), 'x');
    Outcome outcome = capture([&] { writecentered(text); });
    EXPECT_EQ(outcome.console, std::string(c.left, '-') + text +
                                   std::string(c.right, '-') + "\n")
        << "length " << c.length;
  }
}

// Only spaces count as blank, so a tab makes the text nonblank, and empty text is blank.
TEST(ConsoleRoutines, NonBlank) {
  EXPECT_FALSE(nonblank(""));
  EXPECT_FALSE(nonblank("   "));
  EXPECT_TRUE(nonblank("a"));
  EXPECT_TRUE(nonblank("  a"));
  EXPECT_TRUE(nonblank("a  "));
  EXPECT_TRUE(nonblank("\t"));
}

}  // namespace
}  // namespace secdr::test
