// The line editor over libedit's line-reading interface. libedit is loaded
// when a terminal first needs it: a piped run maps none of it, and a program
// built with it still runs, reading plain lines, where it is not installed.
// A build without libedit has no editor at all.
#include "platform/line_editor.h"

#include <unistd.h>

#include <cstdlib>

#ifdef SECDR_HAVE_LIBEDIT
#include <dlfcn.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
// The header uses FILE without including <stdio.h> itself.
#include <editline/readline.h>

#include "platform/fd_io.h"
#endif

namespace secdr {

#ifdef SECDR_HAVE_LIBEDIT

namespace {

// The parts of libedit that the editor uses, found in the loaded library.
struct Libedit {
  decltype(&::readline) readline = nullptr;
  decltype(&::add_history) add_history = nullptr;
  decltype(&::using_history) using_history = nullptr;
  FILE** instream = nullptr;
  FILE** outstream = nullptr;
  int* catch_signals = nullptr;
  int* completion_append_character = nullptr;
  rl_compentry_func_t** completion_entry_function = nullptr;
  int (**getc_function)(FILE*) = nullptr;
};

template <typename T>
bool find(void* library, const char* name, T& symbol) {
  symbol = reinterpret_cast<T>(dlsym(library, name));
  return symbol != nullptr;
}

// Loads libedit once; null when it cannot be loaded or lacks a part.
const Libedit* libedit() {
  static const Libedit* const loaded = []() -> const Libedit* {
    void* library = dlopen(SECDR_LIBEDIT_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static Libedit parts;
    const bool complete =
        find(library, "readline", parts.readline) &&
        find(library, "add_history", parts.add_history) &&
        find(library, "using_history", parts.using_history) &&
        find(library, "rl_instream", parts.instream) &&
        find(library, "rl_outstream", parts.outstream) &&
        find(library, "rl_catch_signals", parts.catch_signals) &&
        find(library, "rl_completion_append_character",
             parts.completion_append_character) &&
        find(library, "rl_completion_entry_function",
             parts.completion_entry_function) &&
        find(library, "rl_getc_function", parts.getc_function);
    return complete ? &parts : nullptr;
  }();
  return loaded;
}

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
  return isatty(STDIN_FILENO) != 0 && isatty(STDERR_FILENO) != 0 &&
         libedit() != nullptr;
}

std::optional<std::string> LineEditor::read() {
  const Libedit* const lib = libedit();
  if (lib == nullptr) return std::nullopt;
  if (!started_) {
    // The console is standard error; the break key keeps the program's own
    // handler (which restores the terminal and exits with 255); a completed
    // file name gets no blank after it, since a name is used as typed.
    *lib->instream = stdin;
    *lib->outstream = stderr;
    *lib->catch_signals = 0;
    *lib->completion_append_character = '\0';
    lib->using_history();
    if (interrupted_ != nullptr) {
      interrupt_check = interrupted_;
      *lib->getc_function = read_key;
    }
    started_ = true;
  }
  completion_words = &words_;
  *lib->completion_entry_function = words_.empty() ? nullptr : complete_word;
  char* line = lib->readline(prompt_.c_str());
  if (line == nullptr) return std::nullopt;
  std::string text(line);
  std::free(line);
  if (!text.empty()) lib->add_history(text.c_str());
  return text;
}

#else

bool LineEditor::usable() { return false; }

std::optional<std::string> LineEditor::read() { return std::nullopt; }

#endif

}  // namespace secdr
