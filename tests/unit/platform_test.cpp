// The platform layer: the console's line input, the run-time error numbers
// of a failed open, and a failed write of an output file while it is being
// written.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/halt.h"
#include "platform/shown_text.h"
#include "platform/streams.h"
#include "platform/text_file.h"
#include "support/world.h"

namespace secdr::test {
namespace {

// One prompt's line: what read_line returns and what it echoes.
TEST(Platform, ConsoleLineInput) {
  struct Case {
    std::string input;
    std::string line;
  };
  const std::string long_line(255, 'x');
  const Case cases[] = {
      {"code\n", "code"},
      {"code\r\n", "code"},
      {"co\rde\n", "co\rde"},
      {"code\r\r\n", "code\r"},
      {"\r\n", ""},
      {"\n", ""},
      {"", ""},
      {"code", "code"},
      // A partial last line keeps what it holds.
      {"code\r", "code\r"},
      // The 255 characters kept; a "\r" beyond them was never stored.
      {long_line + "yy\n", long_line},
      {long_line + "\r\n", long_line},
      {std::string(254, 'x') + "y\r\n", std::string(254, 'x') + "y"},
  };
  for (const Case& c : cases) {
    std::string line;
    Outcome outcome = capture(
        [&] { line = streams().console().read_line().text(); }, c.input);
    ASSERT_FALSE(outcome.halt);
    EXPECT_EQ(line, c.line) << c.input;
    EXPECT_EQ(outcome.console, c.line + "\n") << c.input;
  }
  // Two lines in a row: the second starts after the first line end.
  std::string first;
  std::string second;
  capture(
      [&] {
        first = streams().console().read_line().text();
        second = streams().console().read_line().text();
      },
      "a\r\nb\r\n");
  EXPECT_EQ(first, "a");
  EXPECT_EQ(second, "b");
}

// The run-time error of a failed open, from errno: 2 and 3 for a missing
// file or path, 4 for too many open files, 5 for every other refusal.
TEST(Platform, OpenErrorNumbers) {
  struct Case {
    int error_number;
    const char* name;
    RuntimeError error;
  };
  const Case cases[] = {
      {ENOENT, "absent", RuntimeError::file_not_found},
      {ENOENT, "/tmp/absent", RuntimeError::file_not_found},
      {ENOENT, "/absent-folder/absent", RuntimeError::path_not_found},
      {ENOTDIR, "a/b", RuntimeError::path_not_found},
      {ENAMETOOLONG, "a", RuntimeError::path_not_found},
      {ELOOP, "a", RuntimeError::path_not_found},
      {EMFILE, "a", RuntimeError::too_many_open_files},
      {ENFILE, "a", RuntimeError::too_many_open_files},
      {EACCES, "a", RuntimeError::file_access_denied},
      {EROFS, "a", RuntimeError::file_access_denied},
      {EISDIR, "a", RuntimeError::file_access_denied},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_error(c.error_number, c.name), c.error)
        << c.error_number << " " << c.name;
  }
}

// A name longer than the system takes is a path that cannot be found, for
// reading and for writing.
TEST(Platform, NameTooLongIsRuntimeError3) {
  const std::string name = "/tmp/" + std::string(5000, 'n');
  for (const bool output : {false, true}) {
    Outcome outcome = capture([&] {
      if (output) {
        ResultFile file(name);
      } else {
        InputFile file(name);
      }
    });
    ASSERT_TRUE(outcome.halt) << output;
    EXPECT_EQ(outcome.halt->exit_code, 3) << output;
    EXPECT_EQ(outcome.out, "Runtime error 3: path not found\n") << output;
  }
}

// An output file is written out in pieces while the result is printed: a
// piece that cannot be written ends the run at once with 101, before the
// rest of the result is made.
TEST(Platform, FailedSpillOfAnOutputFileEndsTheRun) {
  std::size_t written = 0;
  Outcome outcome = capture([&] {
    ResultFile file("/dev/full");
    const std::string piece(4096, 'a');
    for (int k = 0; k < 64; ++k) {
      file.write(piece);
      written += piece.size();
    }
    file.close();
  });
  ASSERT_TRUE(outcome.halt);
  EXPECT_EQ(outcome.halt->exit_code, 101);
  EXPECT_EQ(outcome.out, "Runtime error 101: disk write error\n");
  // The failure came at the first piece that filled the buffer, not at the
  // close: 16 pieces of 4 KiB make the first 64 KiB.
  EXPECT_EQ(written, 15U * 4096U);
}

// Standard output fills in the middle of a line: what the file holds ends
// inside that line, so the report starts a line of its own after it, even
// though the line's end had been buffered.
TEST(Platform, ReportAfterAFullOutputStartsItsOwnLine) {
  struct Case {
    std::string before;  // written and flushed first
    std::string line;    // more than the limit leaves room for
    std::string out;
  };
  const std::string report = "Runtime error 101: disk write error\n";
  const std::string big(100, 'x');
  const Case cases[] = {
      {"", big + "\n", report},
      {"ab\n", big + "\n", "ab\n" + report},
      {"ab", big + "\n", "ab\n" + report},
  };
  for (const Case& c : cases) {
    const Outcome outcome = capture(
        [&] {
          streams().out().write(c.before);
          streams().out().flush();
          streams().out().write(c.line);
          streams().out().flush();
        },
        "", 50);
    ASSERT_TRUE(outcome.halt) << c.before;
    EXPECT_EQ(outcome.halt->exit_code, 101);
    EXPECT_EQ(outcome.out, c.out) << c.before;
  }
}

}  // namespace
// A name read from a file, as a message shows it: every byte that could
// act on a terminal (and every one outside printable ASCII) as its code,
// the whole cut after kShownName characters.
TEST(Platform, ShownNames) {
  const std::string long_name(300'000, 'g');
  const std::pair<std::string, std::string> cases[] = {
      {"p.scm", "p.scm"},
      {"", ""},
      {"my prog.scm", "my prog.scm"},
      {"p\x1b[31m.scm", "p(code 27)[31m.scm"},
      {"a\tb\nc\x7f", "a(code 9)b(code 10)c(code 127)"},
      {"caf\xc3\xa9", "caf(code 195)(code 169)"},
      {long_name, std::string(kShownName, 'g') + "..."},
      {std::string(kShownName, 'g'), std::string(kShownName, 'g')},
  };
  for (const auto& [name, shown] : cases)
    EXPECT_EQ(shown_name(name), shown) << name.substr(0, 20);
}

}  // namespace secdr::test
