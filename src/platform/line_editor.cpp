// The line editor over libedit's line-reading interface. libedit is loaded
// when a terminal first needs it: a piped run maps none of it, and a program
// built with it still runs, reading plain lines, where it is not installed.
// A build without libedit has no editor at all.
#include "platform/line_editor.h"

#include <unistd.h>

#include <cstdlib>

#ifdef SECDR_HAVE_LIBEDIT
#include <dlfcn.h>

#include <cstdio>
// The header uses FILE without including <stdio.h> itself.
#include <editline/readline.h>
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
             parts.completion_append_character);
    return complete ? &parts : nullptr;
  }();
  return loaded;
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
    started_ = true;
  }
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
