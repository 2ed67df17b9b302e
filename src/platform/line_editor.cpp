// The line editor over libedit's line-reading interface; a build without
// libedit has none, and the console reads plain lines.
#include "platform/line_editor.h"

#include <unistd.h>

#ifdef SECDR_HAVE_LIBEDIT
#include <cstdio>
#include <cstdlib>
// The header uses FILE without including <stdio.h> itself.
#include <editline/readline.h>
#endif

namespace secdr {

#ifdef SECDR_HAVE_LIBEDIT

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
    started_ = true;
  }
  char* line = readline(prompt_.c_str());
  if (line == nullptr) return std::nullopt;
  std::string text(line);
  std::free(line);
  if (!text.empty()) add_history(text.c_str());
  return text;
}

#else

bool LineEditor::usable() { return false; }

std::optional<std::string> LineEditor::read() { return std::nullopt; }

#endif

}  // namespace secdr
