// The whole program on generated answers and files. The input is split at
// its 0xFF bytes: first the text typed at the prompts, then up to three
// files, "a", "b" and "c", written into a scratch folder where the program
// runs; a file "o" holds an old result. The dialogue runs as the program
// does (prompts, line input, opening and reading the files, the machine in
// its own cycle, the result, the output file, the histogram). Every end
// must be a documented one with its report on a line of its own, nothing
// may be left pending, and every file in the folder is as it was or holds
// the whole result.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "harness.h"

namespace {

using namespace secdr;
namespace fs = std::filesystem;

constexpr int kSpareCells = 200;
constexpr char kSeparator = '\xff';
constexpr const char* kOldResult = "old\n";

// The folder that every input runs in; made once, removed at the exit.
const fs::path& scratch() {
  static const fs::path folder = [] {
    std::string name = (fs::temp_directory_path() / "secdr-dialogue-XXXXXX");
    if (::mkdtemp(name.data()) == nullptr) fuzz::fail("no scratch folder");
    return fs::path(name);
  }();
  // Registered once the folder's name is made, so that it runs before the
  // name is destroyed at the exit.
  static const bool removed_at_exit = [] {
    std::atexit([] { fs::remove_all(scratch()); });
    return true;
  }();
  (void)removed_at_exit;
  return folder;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) fuzz::fail("cannot write a scratch file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text = fuzz::as_text(data, size);
  std::string answers = text.substr(0, text.find(kSeparator));
  // Names stay inside the scratch folder.
  for (char& c : answers) {
    if (c == '/') c = '_';
  }

  for (const auto& entry : fs::directory_iterator(scratch())) {
    fs::remove_all(entry.path());
  }
  std::map<std::string, std::string> before{{"o", kOldResult}};
  std::size_t start = text.find(kSeparator);
  for (const char* name : {"a", "b", "c"}) {
    if (start == std::string::npos) break;
    const std::size_t end = text.find(kSeparator, start + 1);
    before[name] =
        text.substr(start + 1, end == std::string::npos ? std::string::npos
                                                        : end - start - 1);
    start = end;
  }
  for (const auto& [name, file_text] : before) {
    write_file(scratch() / name, file_text);
  }
  const fs::path home = fs::current_path();
  fs::current_path(scratch());

  fuzz::Session session(2 * static_cast<int>(size) + kSpareCells);
  Program& program = session.program();
  program.machine.set_equal_work_limit(fuzz::kEqualWorkLimit);
  const std::optional<Halt> halt = session.run([&] { program.run(); }, answers);
  fs::current_path(home);
  fuzz::check_halt(
      session, halt,
      {RuntimeError::file_not_found, RuntimeError::path_not_found,
       RuntimeError::too_many_open_files, RuntimeError::file_access_denied,
       RuntimeError::disk_read_error, RuntimeError::disk_write_error,
       RuntimeError::stack_overflow});
  fuzz::check_pool(program.store);

  // Every end but a run-time error (which may come in the middle of an
  // echoed file) leaves the console at the start of a line.
  const std::string& console = session.console();
  if ((!halt || !halt->runtime_error) &&
      (console.empty() || console.back() != '\n')) {
    fuzz::fail("the console does not end a line", console);
  }
  const std::string& out = session.out();
  if (!halt) {
    constexpr std::string_view kEnd =
        "-----------------------------------[the end]"
        "-----------------------------------\n";
    if (console.size() < kEnd.size() ||
        console.compare(console.size() - kEnd.size(), kEnd.size(), kEnd) != 0) {
      fuzz::fail("a complete run that does not end with [the end]", console);
    }
    if (out.empty() || out.find('\n') != out.size() - 1) {
      fuzz::fail("the result is not one line", out);
    }
  }

  // An output file holds its old contents or the whole result line, which
  // is the first line on standard output.
  const std::string result = out.substr(0, out.find('\n') + 1);
  std::set<std::string> typed;
  for (std::size_t from = 0; from < answers.size();) {
    const std::size_t end = std::min(answers.find('\n', from), answers.size());
    std::string line = answers.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    typed.insert(line);
    from = end + 1;
  }
  for (const auto& entry : fs::directory_iterator(scratch())) {
    const std::string name = entry.path().filename();
    // A temporary output file is named .secdr-XXXXXX; a name the answers
    // typed is the user's own file, whatever it looks like.
    if (name.rfind(".secdr-", 0) == 0 && typed.count(name) == 0)
      fuzz::fail("a temporary file is left");
    if (!entry.is_regular_file()) continue;
    const std::string now = contents(entry.path());
    const auto old = before.find(name);
    if ((old == before.end() || now != old->second) && now != result) {
      fuzz::fail("a file is neither as it was nor the result",
                 name + ": " + now);
    }
  }
  return 0;
}
