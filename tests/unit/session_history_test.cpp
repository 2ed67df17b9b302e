// The session's history file: where it is, what a session brings back, and
// when the file is cut.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/streams.h"
#include "session/history.h"

namespace secdr::session {
namespace {

// Sets an environment variable for one test, and puts back what was there.
class ScopedEnv {
 public:
  // A null value unsets the variable, whereas "" sets it to the empty string; the tests need both.
  // The old value is copied into a string first, because the pointer from getenv may not survive
  // the setenv or unsetenv that follows.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, perhaps after another change to it.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept and the destructor reads it again, so the name must outlive the
  // object; string literals do.
  const char* name_;
  // Empty when the variable was not set at all, which the destructor must tell apart from a
  // variable set to "".
  std::optional<std::string> old_;
};

// Gives each test a new folder of its own, so that no history file is shared between tests or with
// the user's real one.
class HistoryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // It has to be a writable array: mkdtemp replaces the X's in place, and the result is then
    // copied to folder_.
    char folder[] = "/tmp/secdr-history-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string folder_;
};

// A file that cannot be opened gives "", the same as an empty one, so callers compare with text
// that is not empty.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string numbered_lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "(line " + std::to_string(i) + ")\n";
  return text;
}

TEST(HistoryPath, FromTheStateFolderOrHome) {
  struct Case {
    const char* state;
    const char* home;
    const char* path;
  };
  // An empty variable counts as one that is not set, for both names. With no usable folder left
  // the path is empty.
  const Case cases[] = {
      {"/s", "/h", "/s/secdr/lisp_history"},
      {nullptr, "/h", "/h/.local/state/secdr/lisp_history"},
      // A relative XDG_STATE_HOME is not used, as the convention says.
      {"relative", "/h", "/h/.local/state/secdr/lisp_history"},
      {"", "/h", "/h/.local/state/secdr/lisp_history"},
      {nullptr, nullptr, ""},
      {nullptr, "", ""},
  };
  for (const Case& c : cases) {
    // Both guards end with each round, so every row starts from the real environment.
    ScopedEnv state("XDG_STATE_HOME", c.state);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(History::default_path(), c.path)
        << (c.state ? c.state : "(unset)") << " " << (c.home ? c.home : "");
  }
}

// The missing folders a and b have to be made on the way, and loading before the file exists is no
// error.
TEST_F(HistoryFile, AppendsMakingItsFoldersPrivate) {
  const std::string path = folder_ + "/a/b/lisp_history";
  History history(path);
  EXPECT_TRUE(history.load().empty());
  history.append("(+ 1 2)");
  history.append("");  // an empty line is not kept
  history.append("(define x 3)");
  // The history object is still alive here, so each append must have reached the file by the time
  // it returns, not when the object ends.
  EXPECT_EQ(contents(path), "(+ 1 2)\n(define x 3)\n");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((folder_ + "/a").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A second object has nothing in memory, so these lines come from the file.
  EXPECT_EQ(History(path).load(),
            (std::vector<std::string>{"(+ 1 2)", "(define x 3)"}));
}

// Loading hands over the newest kMaxLines lines in either case, but rewrites the file only when it
// has grown well past that. With 500 lines too many the first line returned is 501 and the file
// stays whole; with 2 * kept + 1 lines the first is kept + 2 and the older ones leave the file
// too.
TEST_F(HistoryFile, BringsBackTheNewestLinesAndCutsOnlyALongFile) {
  const std::string path = folder_ + "/lisp_history";
  const int kept = static_cast<int>(History::kMaxLines);
  struct Case {
    int lines;
    bool cut;
  };
  for (const Case c : {Case{kept + 500, false}, Case{2 * kept + 1, true}}) {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // load reads it.
    std::ofstream(path, std::ios::binary) << numbered_lines(1, c.lines);
    const std::vector<std::string> lines = History(path).load();
    ASSERT_EQ(lines.size(), History::kMaxLines);
    EXPECT_EQ(lines.front(),
              "(line " + std::to_string(c.lines - kept + 1) + ")");
    EXPECT_EQ(lines.back(), "(line " + std::to_string(c.lines) + ")");
    EXPECT_EQ(contents(path), c.cut
                                  ? numbered_lines(c.lines - kept + 1, c.lines)
                                  : numbered_lines(1, c.lines))
        << c.lines;
  }
}

TEST_F(HistoryFile, AFileThatCannotBeWrittenIsToldOnceAndLeftAlone) {
  // A plain file where the folder should be.
  const std::string blocker = folder_ + "/not-a-folder";
  std::ofstream(blocker) << "x\n";
  History history(blocker + "/lisp_history");
  std::string told;
  streams().console().attach_string(&told);
  history.append("(+ 1 2)");
  history.append("(+ 3 4)");
  streams().console().flush();
  // The console must let go of the local string before the test returns.
  streams().console().attach_fd(STDERR_FILENO);
  EXPECT_EQ(contents(blocker), "x\n");
  const std::string line = "secdr-lisp: the history is not kept: ";
  const std::size_t at = told.find(line);
  EXPECT_NE(at, std::string::npos) << told;
  // The search goes on just after the first match, so a second message from the second append
  // would be found.
  EXPECT_EQ(told.find(line, at + 1), std::string::npos) << told;
}

// What the console is told while `body` runs.
template <class Body>
std::string told_while(Body body) {
  std::string told;
  streams().console().attach_string(&told);
  body();
  // Flushed while the string is still attached, so that text held back by the console ends up in
  // it and not on the standard error.
  streams().console().flush();
  streams().console().attach_fd(STDERR_FILENO);
  return told;
}

mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  // The mask takes in the set-id and sticky bits besides the nine permission bits.
  return info.st_mode & 07777;
}

// The link is met by load and by append alone, since either may be the first to open the path, and
// with a target or without. An open that followed a link to no file could create the target, hence
// the check that it still does not exist.
TEST_F(HistoryFile, ALinkAtItsPathIsRefusedAndWhatItNamesLeftAlone) {
  const std::string path = folder_ + "/lisp_history";
  const std::string target = folder_ + "/target";
  struct Case {
    const char* what;
    bool target_exists;
    bool load_first;
  };
  for (const Case c : {Case{"to a file", true, true},
                       Case{"to a file, appended alone", true, false},
                       Case{"to no file", false, true},
                       Case{"to no file, appended alone", false, false}}) {
    std::filesystem::remove(target);
    // Removes the link itself and not its target; symlink fails if the path is still taken from
    // the round before.
    std::filesystem::remove(path);
    if (c.target_exists) {
      std::ofstream(target) << "(secret)\n";
      ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    }
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    std::vector<std::string> brought;
    const std::string told = told_while([&] {
      History history(path);
      if (c.load_first) brought = history.load();
      history.append("(+ 1 2)");
      history.append("(+ 3 4)");
    });
    EXPECT_TRUE(brought.empty()) << c.what;
    // Exact equality also shows that load and two appends together tell it only once.
    EXPECT_EQ(told, "secdr-lisp: the history is not kept: " + path +
                        " is a symbolic link\n")
        << c.what;
    EXPECT_TRUE(std::filesystem::is_symlink(path)) << c.what;
    if (c.target_exists) {
      EXPECT_EQ(contents(target), "(secret)\n") << c.what;
      EXPECT_EQ(mode_of(target), 0644u) << c.what;
    } else {
      EXPECT_FALSE(std::filesystem::exists(target)) << c.what;
    }
  }
}

TEST_F(HistoryFile, AnExistingFileIsMadePrivate) {
  const std::string path = folder_ + "/lisp_history";
  struct Case {
    mode_t mode;
    bool load_first;
    mode_t made;
  };
  // The bits of group and others go and the owner's stay: 0644 and 0640 become 0600, but 0700
  // remains 0700.
  for (const Case c :
       {Case{0644, true, 0600}, Case{0644, false, 0600}, Case{0666, true, 0600},
        Case{0640, false, 0600}, Case{0700, true, 0700}}) {
    std::ofstream(path, std::ios::trunc) << "(sq 7)\n";
    // Truncating an existing file keeps its mode, so each round has to set its own.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    std::vector<std::string> brought;
    const std::string told = told_while([&] {
      History history(path);
      if (c.load_first) brought = history.load();
      history.append("(+ 1 2)");
    });
    EXPECT_EQ(told, "") << std::oct << c.mode;
    if (c.load_first) {
      EXPECT_EQ(brought, std::vector<std::string>{"(sq 7)"});
    }
    EXPECT_EQ(contents(path), "(sq 7)\n(+ 1 2)\n") << std::oct << c.mode;
    EXPECT_EQ(mode_of(path), c.made) << std::oct << c.mode;
  }
}

TEST_F(HistoryFile, AFileOfAnotherUserIsRefusedAndLeftAlone) {
  // Only root can give a file away.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  const std::string path = folder_ + "/lisp_history";
  std::ofstream(path) << "(theirs)\n";
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  // Any owner but root would do. Root may read the file whatever its mode, so the refusal must
  // come from comparing the owner.
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  std::vector<std::string> brought;
  const std::string told = told_while([&] {
    History history(path);
    brought = history.load();
    history.append("(+ 1 2)");
  });
  EXPECT_TRUE(brought.empty());
  EXPECT_EQ(told, "secdr-lisp: the history is not kept: " + path +
                      " belongs to another user\n");
  EXPECT_EQ(contents(path), "(theirs)\n");
  EXPECT_EQ(mode_of(path), 0644u);
}

// Opening a FIFO to read normally blocks until a writer appears. None does here, so a plain open
// would hang the test instead of failing it.
TEST_F(HistoryFile, AFifoAtItsPathIsRefusedWithoutWaiting) {
  const std::string path = folder_ + "/lisp_history";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const std::string told = told_while([&] {
    History history(path);
    EXPECT_TRUE(history.load().empty());
    history.append("(+ 1 2)");
  });
  EXPECT_EQ(told, "secdr-lisp: the history is not kept: " + path +
                      " is not a regular file\n");
}

}  // namespace
}  // namespace secdr::session
