// The session of secdr-lisp on generated lines, in this process: standard
// input, standard output and the console are files for the time of one
// input. The session must end with a documented status, and every item it
// took (a datum, each definition of a group, a command, a fault of the
// notation) must have at least one line of its own: no expression ends
// without its value or its error. The definitions typed are then checked
// alone and against the whole program, and both must decide alike.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "lisp/definition_check.h"
#include "session/datum_reader.h"
#include "session/definitions.h"
#include "session/options.h"
#include "session/session.h"
#include "support/definition_reference.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
#define SECDR_FUZZ_REPORT_FD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SECDR_FUZZ_REPORT_FD 1
#endif
#ifdef SECDR_FUZZ_REPORT_FD
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

using namespace secdr;
namespace fs = std::filesystem;

// The largest pool an input may ask for with ,cells: larger ones only make
// each run slower.
constexpr long kMaxCells = 200000;
// The most definitions whose decisions are compared with the whole
// program's.
constexpr std::size_t kMaxCompared = 40;

const fs::path& scratch() {
  static const fs::path folder = [] {
    std::string name = (fs::temp_directory_path() / "secdr-session-XXXXXX");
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

// The sanitizers' reports and the harness's failures go to the standard
// error the process had, not to the file that stands in for the console.
int original_stderr() {
  static const int fd = [] {
    const int saved = ::dup(STDERR_FILENO);
#ifdef SECDR_FUZZ_REPORT_FD
    __sanitizer_set_report_fd(
        reinterpret_cast<void*>(static_cast<std::intptr_t>(saved)));
#endif
    return saved;
  }();
  return fd;
}

// While it lives, descriptor `fd` is the file `path` (opened with `flags`).
class Redirect {
 public:
  Redirect(int fd, const fs::path& path, int flags)
      : fd_(fd), saved_(::dup(fd)) {
    const int file = ::open(path.c_str(), flags, 0600);
    if (file < 0 || saved_ < 0) fuzz::fail("cannot redirect a stream");
    ::dup2(file, fd);
    ::close(file);
  }
  ~Redirect() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int fd_;
  int saved_;
};

// A run that would go on for ever is ended by the break key's flag: a timer
// of processor time raises SIGINT, which the session takes as Ctrl-C.
extern "C" void on_profile_timer(int) { std::raise(SIGINT); }

void arm_timer(bool on) {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = on_profile_timer;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPROF, &action, nullptr);
    return true;
  }();
  (void)installed;
  itimerval timer{};
  if (on) {
    timer.it_value.tv_usec = 300000;
    timer.it_interval.tv_usec = 300000;
  }
  setitimer(ITIMER_PROF, &timer, nullptr);
}

// True when some ,cells asks for more than kMaxCells.
bool asks_large_pool(const std::string& text) {
  for (std::size_t at = text.find(",cells"); at != std::string::npos;
       at = text.find(",cells", at + 1)) {
    std::size_t k = at + 6;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
    std::size_t digits = 0;
    long value = 0;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9') {
      if (++digits > 7) return true;
      value = value * 10 + (text[k] - '0');
      ++k;
    }
    if (value > kMaxCells) return true;
  }
  return false;
}

std::size_t count_lines(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

// The items the session takes from `text`, as it reads them, up to ,quit:
// how many lines they are owed at least, and the definitions among them.
struct Items {
  std::size_t owed = 0;
  std::vector<std::string> definitions;
};

Items items_of(const std::string& text) {
  Items result;
  session::DatumReader reader;
  std::vector<session::Item> items;
  std::string_view rest = text;
  bool quit = false;
  auto take = [&] {
    for (const session::Item& item : items) {
      if (quit) break;
      if (item.kind == session::Item::Kind::command) {
        quit = item.command == "quit" || item.command == "q";
        if (!quit) ++result.owed;
        continue;
      }
      if (item.kind != session::Item::Kind::datum) {
        ++result.owed;
        continue;
      }
      const session::Classified what = session::classify(item.text);
      if (what.kind == session::Classified::Kind::group) {
        for (const session::Item& element : session::group_elements(item)) {
          ++result.owed;
          if (session::classify(element.text).kind ==
              session::Classified::Kind::definition)
            result.definitions.push_back(element.text);
        }
        continue;
      }
      ++result.owed;
      if (what.kind == session::Classified::Kind::definition)
        result.definitions.push_back(item.text);
    }
    items.clear();
  };
  while (!rest.empty() && !quit) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string line(rest.substr(0, end));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    reader.feed(line, items);
    take();
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  if (!quit) {
    reader.finish(items);
    take();
  }
  return result;
}

// The definitions alone and in the whole program decide alike.
void check_definitions(const std::vector<std::string>& definitions) {
  testing::Kept kept;
  auto checker = std::make_unique<lisp::DefinitionChecker>();
  for (const std::string& text : definitions) {
    const std::string name = session::classify(text).name;
    if (name.empty()) continue;
    const testing::Decision whole =
        testing::whole_program_decision(kept, name, text);
    std::optional<testing::Decision> alone;
    if (checker) alone = testing::checker_decision(kept, checker->add(text));
    if (alone && !(*alone == whole)) {
      fuzz::fail(
          "a definition decided alone otherwise than in the whole "
          "program",
          text + "\nalone: " + testing::describe(*alone) +
              "\nwhole: " + testing::describe(whole));
    }
    if (!whole.accepted) continue;
    bool replaced = false;
    for (std::size_t k = 0; k < kept.names.size(); ++k) {
      if (kept.names[k] == name) {
        kept.texts[k] = text;
        replaced = true;
      }
    }
    if (!replaced) {
      kept.names.push_back(name);
      kept.texts.push_back(text);
    }
    if (!alone) {
      checker = std::make_unique<lisp::DefinitionChecker>();
      for (const std::string& t : kept.texts) {
        if (checker->add(t).outcome !=
            lisp::DefinitionCheck::Outcome::accepted) {
          checker.reset();
          break;
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text = fuzz::as_text(data, size);
  if (asks_large_pool(text)) return 0;
  original_stderr();
  const fs::path in = scratch() / "in";
  const fs::path out = scratch() / "out";
  const fs::path console = scratch() / "console";
  {
    std::ofstream file(in, std::ios::binary);
    file << text;
  }
  int status = 0;
  {
    Redirect input(STDIN_FILENO, in, O_RDONLY);
    Redirect output(STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC);
    Redirect error(STDERR_FILENO, console, O_WRONLY | O_CREAT | O_TRUNC);
    session::Options options;
    arm_timer(true);
    status = session::run_session(options);
    arm_timer(false);
  }
  const std::string said = contents(out) + contents(console);
  // Piped, a session in which something failed ends with kExitFailed.
  const bool ended = status == 0 || status == session::kExitFailed;
  if (!ended && status != 100 && status != 101) {
    fuzz::fail("the session ended with an undocumented status",
               std::to_string(status) + "\n" + said);
  }
  if (ended) {
    const Items items = items_of(text);
    if (count_lines(said) < items.owed) {
      fuzz::fail("an item of the session has no line of its own",
                 std::to_string(items.owed) + " items\n" + said);
    }
    // The whole program is compiled once for each definition: a long
    // session is only run.
    if (items.definitions.size() <= kMaxCompared)
      check_definitions(items.definitions);
  }
  return 0;
}
