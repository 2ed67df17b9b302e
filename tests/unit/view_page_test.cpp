// The page written as the run goes: the output file under a temporary name
// until it is put in place, the page streamed byte for byte as it is built
// whole, and the bound on the cycles a trace writes.
#include "host/view_page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/answers.h"
#include "host/json_trace.h"
#include "host/observer.h"
#include "host/prepared_run.h"
#include "platform/process_end.h"
#include "platform/text_sink.h"
#include "platform/whole_file.h"
#include "support/world.h"

namespace secdr {

namespace {

namespace fs = std::filesystem;

// A fresh folder, removed with what it holds.
class Folder {
 public:
  Folder() {
    std::string name = (fs::temp_directory_path() / "secdr-page-XXXXXX");
    if (::mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  std::string file(const std::string& name) const { return path_ / name; }
  // The names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(path_))
      all.push_back(entry.path().filename());
    std::sort(all.begin(), all.end());
    return all;
  }

 private:
  fs::path path_;
};

std::string contents(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void put(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

// A commit puts the file in place and leaves the ending signals blocked
// for the program's end; a test goes on with them as they were.
void unblock_ending_signals() {
  const sigset_t set = ending_signal_set();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

TEST(FileReplacement, TheOldFileStaysUntilTheNewOneIsCommitted) {
  const Folder folder;
  const std::string page = folder.file("page.html");
  put(page, "old");
  std::string error;
  FileReplacement file;
  ASSERT_TRUE(file.open(page, error)) << error;
  const std::string text(200'000, 'x');  // more than one buffer's worth
  file.write(text);
  file.write('!');
  file.close();
  EXPECT_EQ(contents(page), "old");
  const std::vector<std::string> during = folder.names();
  ASSERT_EQ(during.size(), 2U);
  EXPECT_EQ(during[0], "page.html");
  EXPECT_EQ(during[1].rfind("page.html.", 0), 0U) << during[1];
  EXPECT_EQ(contents(folder.file(during[1])), text + "!");
  ASSERT_TRUE(file.commit(error)) << error;
  unblock_ending_signals();
  EXPECT_EQ(contents(page), text + "!");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"page.html"});
}

TEST(FileReplacement, AnAbandonedFileLeavesNothingBehind) {
  const Folder folder;
  const std::string page = folder.file("page.html");
  put(page, "old");
  std::string error;
  {
    FileReplacement file;
    ASSERT_TRUE(file.open(page, error)) << error;
    file.write("half a page");
    file.close();
  }
  EXPECT_EQ(contents(page), "old");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"page.html"});
  {
    FileReplacement file;
    ASSERT_TRUE(file.open(folder.file("new.html"), error)) << error;
    file.write("half a page");
    file.abandon();
    EXPECT_EQ(folder.names(), std::vector<std::string>{"page.html"});
  }
}

// A device is written in place; when it takes nothing, the commit fails
// with the system's reason under the name given, and no write after the
// first failed one is kept in memory.
TEST(FileReplacement, AFullDeviceFailsTheCommit) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  std::string error;
  FileReplacement file;
  ASSERT_TRUE(file.open("/dev/full", error)) << error;
  const std::string chunk(100'000, 'x');
  for (int k = 0; k < 100; ++k) file.write(chunk);
  EXPECT_TRUE(file.failed());
  EXPECT_FALSE(file.commit(error));
  EXPECT_EQ(error, "/dev/full: No space left on device");
}

TEST(FileReplacement, AFileThatCannotBeMadeSaysWhy) {
  const Folder folder;
  std::string error;
  FileReplacement file;
  EXPECT_FALSE(file.open(folder.file("none/page.html"), error));
  EXPECT_EQ(error,
            folder.file("none/page.html") + ": No such file or directory");
  EXPECT_FALSE(file.open(folder.file(""), error));  // the folder itself
  EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
}

// The page streamed to its file is the page built whole, byte for byte;
// a note stands between the trace and the script, escaped.
TEST(ViewPageFile, StreamedAsBuiltWhole) {
  const Folder folder;
  const std::string jsonl =
      "{\"type\":\"header\",\"program\":\"a\\u003cb\"}\n{\"type\":\"end\"}\n";
  const std::string program = "dir/<prog>&";
  struct Case {
    std::string note;
    std::string shown;  // what the page holds for it
  };
  const Case cases[] = {
      {"", ""},
      {"cycles 1 to 5 of 9 <shown> & \"more\"",
       "<p id=\"secdr-note\">cycles 1 to 5 of 9 &lt;shown&gt; &amp; "
       "&quot;more&quot;</p>\n"},
  };
  const std::string whole = view_page(program, jsonl);
  const std::string end = "</script>\n";
  const std::size_t data_end = whole.find(end, whole.find(jsonl)) + end.size();
  for (const Case& c : cases) {
    const std::string name = folder.file("page.html");
    {
      ViewPageFile page(name, program);
      page.trace().write(jsonl.substr(0, 10));
      page.trace().write(jsonl.substr(10));
      std::string error;
      ASSERT_TRUE(page.finish(c.note, error)) << error;
      unblock_ending_signals();
    }
    std::string want = whole;
    want.insert(data_end, c.shown);
    EXPECT_EQ(contents(name), want) << c.note;
  }
}

TEST(ViewPageFile, APageThatCannotBeMadeSaysWhyAtItsEnd) {
  const Folder folder;
  const std::string name = folder.file("none/page.html");
  ViewPageFile page(name, "p");
  page.trace().write("{\"type\":\"end\"}\n");
  std::string error;
  EXPECT_FALSE(page.finish("", error));
  EXPECT_EQ(error, name + ": No such file or directory");
}

// The trace of queens 4 with its cycles cut at `limit`: the same events
// as the whole trace up to there, no cycle after it, and the search, the
// answers and the end whole.
std::string queens_trace(std::uint64_t count, std::uint64_t limit) {
  std::string error;
  const auto code =
      read_file(std::string(SECDR_SOURCE_DIR) + "/examples/queens/code", error);
  const auto args =
      read_file(std::string(SECDR_SOURCE_DIR) + "/examples/queens/args", error);
  EXPECT_TRUE(code && args) << error;
  if (!code || !args) return "";
  StringSink trace;
  const test::Outcome outcome = test::capture([&] {
    PreparedRun run(PoolSize{}, Notation::machine);
    run.read(*code, *args);
    World& world = run.world;
    world.machine.load(run.code(), run.arglist());
    JsonTraceWriter json(world.names, world.store, trace, 1, count);
    json.header("queens", false);
    json.limit_window(limit);
    Observers observers;
    observers.add(json);
    RunDriver driver(world.machine);
    driver.observe(observers);
    driver.first();
    json.end("result", world.counters.total());
  });
  EXPECT_FALSE(outcome.halt.has_value()) << outcome.console;
  return trace.text();
}

std::vector<std::string> lines_of(const std::string& text,
                                  const std::string& type) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  const std::string head = "{\"type\":\"" + type + "\"";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(head, 0) == 0) lines.push_back(line);
  return lines;
}

TEST(JsonTrace, LimitWindowCutsTheCyclesOnly) {
  const std::string whole = queens_trace(0, 0);
  const std::vector<std::string> cycles = lines_of(whole, "cycle");
  ASSERT_GT(cycles.size(), 4000U);
  struct Case {
    std::uint64_t count;
    std::uint64_t limit;
    std::size_t shown;  // cycles written
  };
  const Case cases[] = {
      {0, 100, 100},    // a limit cuts a window to the end
      {50, 100, 50},    // a window within the limit stays
      {200, 100, 100},  // a window past it is cut
      {0, 0, cycles.size()},
  };
  for (const Case& c : cases) {
    const std::string cut = queens_trace(c.count, c.limit);
    const std::vector<std::string> shown = lines_of(cut, "cycle");
    ASSERT_EQ(shown.size(), c.shown) << c.count << " " << c.limit;
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), cycles.begin()));
    // The header does not say so, and the search is whole.
    EXPECT_EQ(lines_of(cut, "header"),
              lines_of(queens_trace(c.count, 0), "header"));
    for (const char* type : {"choice", "answer", "end"})
      EXPECT_EQ(lines_of(cut, type), lines_of(whole, type)) << type;
    EXPECT_EQ(lines_of(cut, "backtrack").size(),
              lines_of(whole, "backtrack").size());
    // Past its header and up to its last cycle, it is the whole trace.
    const std::string last = shown.back() + "\n";
    const std::size_t from = whole.find('\n');
    const std::size_t upto = whole.find(last) + last.size();
    const std::size_t cut_from = cut.find('\n');
    EXPECT_TRUE(cut.compare(cut_from, upto - from, whole, from, upto - from) ==
                0)
        << c.count << " " << c.limit;
  }
}

}  // namespace

}  // namespace secdr
