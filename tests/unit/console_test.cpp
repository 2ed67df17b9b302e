// The console's line input (the rule of a typed line) and its visible echo
// at a terminal.
#include <gtest/gtest.h>

#include <string>

#include "platform/streams.h"
#include "support/world.h"

namespace secdr::test {
namespace {

struct LineCase {
  std::string input;  // what was typed, line end included when there is one
  std::string text;   // the kept characters
  bool names_file;
  bool too_long;
};

TEST(Console, TheRuleOfATypedLine) {
  const std::string n255(255, 'n');
  const LineCase cases[] = {
      {"abc\n", "abc", true, false},
      {"abc\r\n", "abc", true, false},
      {"abc\r", "abc\r", true, false},  // a last line without "\n" keeps it
      {"a\rb\n", "a\rb", true, false},
      {"\n", "", true, false},
      {"", "", true, false},
      {n255 + "\n", n255, true, false},
      {n255 + "\r\n", n255, true, false},
      {n255 + "x\n", n255, false, true},
      {n255 + "x\r\n", n255, false, true},
      {std::string(100000, 'y') + "\n", std::string(255, 'y'), false, true},
      {std::string("out\0.bak\n", 9), std::string("out\0.bak", 8), false,
       false},
      {std::string(300, ' ') + "\n", std::string(255, ' '), false, true},
  };
  for (const LineCase& c : cases) {
    TypedLine line;
    Outcome outcome =
        capture([&] { line = streams().console().read_line(); }, c.input);
    EXPECT_EQ(line.text(), c.text) << c.input.substr(0, 20);
    EXPECT_EQ(line.names_file(), c.names_file) << c.input.substr(0, 20);
    EXPECT_EQ(line.too_long(), c.too_long) << c.input.substr(0, 20);
    // The kept characters are what the echo shows.
    EXPECT_EQ(outcome.console, c.text + "\n");
  }
}

TEST(Console, ControlCharactersAreShownAtATerminalOnly) {
  const struct {
    char c;
    std::string shown;
  } cases[] = {{'\x1b', "^["},   {'\x01', "^A"},  {'\0', "^@"}, {'\x7f', "^?"},
               {'\x9b', "M-^["}, {'\t', "\t"},    {'\n', "\n"}, {'\r', "\r"},
               {'a', "a"},       {'\xe9', "\xe9"}};
  for (const auto& c : cases) {
    const int code = static_cast<unsigned char>(c.c);
    Outcome terminal = capture([&] {
      streams().set_console_terminal(true);
      streams().console().echo(c.c);
      EXPECT_EQ(streams().console().shown(c.c), c.shown) << code;
    });
    EXPECT_EQ(terminal.console, c.shown) << code;
    // A console that is not a terminal gets every byte as it is.
    Outcome plain = capture([&] { streams().console().echo(c.c); });
    EXPECT_EQ(plain.console, std::string(1, c.c)) << code;
  }
}

}  // namespace
}  // namespace secdr::test
