// The line editor over libedit's line-reading interface. The release
// programs link libedit statically, so they need no libedit where they run,
// and a piped run never calls it. A build without libedit has no editor at
// all.
#include "platform/line_editor.h"

#include <unistd.h>

#include <cstdlib>

#ifdef SECDR_HAVE_LIBEDIT
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
// The header uses FILE without including <stdio.h> itself.
#include <editline/readline.h>
#include <pwd.h>
#include <sys/stat.h>

#include "platform/fd_io.h"
#endif

namespace secdr {

#ifdef SECDR_HAVE_LIBEDIT

namespace {

// What the two hooks below read: libedit calls them without a context.
const std::vector<std::string>* completion_words = nullptr;
bool (*interrupt_check)() = nullptr;

// The words that begin with `text`, one per call from state 0 on, each in
// a string that libedit frees.
char* complete_word(const char* text, int state) {
  static std::size_t next = 0;
  if (state == 0) next = 0;
  std::string prefix(text);
  for (char& c : prefix) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  while (completion_words != nullptr && next < completion_words->size()) {
    const std::string& word = (*completion_words)[next++];
    if (word.compare(0, prefix.size(), prefix) == 0) {
      return strdup(word.c_str());
    }
  }
  return nullptr;
}

// The file names that begin with `text`, as libedit finds them, with a '/'
// after the name of a folder, so that the next Tab goes on inside it.
char* complete_file(const char* text, int state) {
  char* name = rl_filename_completion_function(text, state);
  if (name == nullptr) return nullptr;
  struct stat info {};
  const std::size_t length = std::strlen(name);
  if (length == 0 || name[length - 1] == '/' || ::stat(name, &info) != 0 ||
      !S_ISDIR(info.st_mode)) {
    return name;
  }
  char* folder = static_cast<char*>(std::malloc(length + 2));
  if (folder == nullptr) return name;
  std::memcpy(folder, name, length);
  folder[length] = '/';
  folder[length + 1] = '\0';
  std::free(name);
  return folder;
}

// One key; the break key ends the line (libedit's own reader would read
// again). The key reaches the program as a signal, and libedit shows the
// prompt before it sets the terminal up, so a press at once after the
// prompt can come before the read: the wait catches it there too.
int read_key(FILE*) {
  for (;;) {
    if (!wait_for_input(STDIN_FILENO, interrupt_check)) return EOF;
    unsigned char key = 0;
    const ssize_t n = ::read(STDIN_FILENO, &key, 1);
    if (n == 1) return key;
    if (n < 0 && errno == EINTR) {
      if (interrupt_check != nullptr && interrupt_check()) return EOF;
      continue;
    }
    return EOF;
  }
}

}  // namespace

bool LineEditor::usable() {
  // A terminal that cannot move its cursor (TERM unset or "dumb", as in an
  // editor's shell window) gets plain lines: an edit could not be shown.
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::string_view(term) == "dumb") {
    return false;
  }
  return isatty(STDIN_FILENO) != 0 && isatty(STDERR_FILENO) != 0;
}

std::optional<std::string> LineEditor::read() {
  if (!started_) {
    // The console is standard error; the break key keeps the program's own
    // handler (which restores the terminal and exits with 255); a completed
    // file name gets no blank after it, since a name is used as typed.
    rl_instream = stdin;
    rl_outstream = stderr;
    rl_catch_signals = 0;
    rl_completion_append_character = '\0';
    using_history();
    for (const std::string& earlier : remembered_) add_history(earlier.c_str());
    remembered_.clear();
    if (interrupted_ != nullptr) {
      interrupt_check = interrupted_;
      rl_getc_function = read_key;
    }
    started_ = true;
  }
  completion_words = &words_;
  rl_completion_entry_function = words_.empty() ? complete_file : complete_word;
  char* line = readline(prompt_.c_str());
  if (line == nullptr) return std::nullopt;
  std::string text(line);
  std::free(line);
  if (!text.empty()) add_history(text.c_str());
  return text;
}

#ifdef SECDR_LIBEDIT_STATIC
// A program linked statically reaches the system's user database only by
// loading its modules at run time, which must then match the C library
// linked in. libedit looks users up for a leading "~" in file-name
// completion alone (and in names of history files, which are not used);
// the link routes those calls here (--wrap), where no user is found, so
// "~" completes as it is typed. That is the name the program opens, too: a
// typed name is opened as typed, with no "~" expansion.
extern "C" {
int __wrap_getpwnam_r(const char*, struct passwd*, char*, std::size_t,
                      struct passwd** result) {
  *result = nullptr;
  return 0;
}
int __wrap_getpwuid_r(uid_t, struct passwd*, char*, std::size_t,
                      struct passwd** result) {
  *result = nullptr;
  return 0;
}
struct passwd* __wrap_getpwuid(uid_t) {
  return nullptr;
}
struct passwd* __wrap_getpwent() {
  return nullptr;
}
void __wrap_setpwent() {}
void __wrap_endpwent() {}
}
#endif

#else

bool LineEditor::usable() { return false; }

std::optional<std::string> LineEditor::read() { return std::nullopt; }

#endif

}  // namespace secdr
