// The line editor over libedit's line-reading interface. The release
// programs link libedit statically, so they need no libedit where they run,
// and a piped run never calls it. A build without libedit has no editor at
// all.
#include "platform/line_editor.h"

#include <unistd.h>

#include <cstdlib>

#ifdef SECDR_HAVE_LIBEDIT
#include <algorithm>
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

// What the hooks below read: libedit calls them without a context.
const std::vector<std::string>* completion_words = nullptr;
const std::vector<std::string>* file_words = nullptr;
bool (*interrupt_check)() = nullptr;
// Keys that the editor reads before the terminal's: the steps of a
// completion that libedit's completion cannot take itself (it inserts
// before the cursor only), read as if typed.
std::string pending_keys;

// Where a word ends at the prompts of a front end with words (the
// session's Lisp): the blanks, the brackets and the quotes, so that
// "(len" completes "len" and a name such as "<=" is one word. Without
// words the answer is one file's name, used as typed, blanks and all: the
// word is the whole line (a line holds no line end).
constexpr const char* kLispWordBreaks = " \t\n\"'`;()[]";
constexpr const char* kFileWordBreaks = "\n";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The words that begin with `text`, one per call from state 0 on, each in
// a string that libedit frees.
char* complete_word(const char* text, int state) {
  static std::size_t next = 0;
  if (state == 0) next = 0;
  const std::string prefix = lowered(text);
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

// The line being edited (libedit sets it, with the cursor's offset, before
// it asks for completions), or nothing when it is not plain ASCII: the
// keys reach libedit a byte at a time, so offsets into a line of other
// characters would not be the line's bytes.
std::optional<std::string_view> edited_line() {
  if (rl_line_buffer == nullptr || rl_point < 0 || rl_end < rl_point) {
    return std::nullopt;
  }
  const std::string_view line(rl_line_buffer, static_cast<std::size_t>(rl_end));
  for (const char c : line) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  return line;
}

// Whether the word before the one at `start` is one after which file names
// are completed (",load" in "  ,LOAD exa").
bool after_file_word(std::string_view line, std::size_t start) {
  std::size_t end = std::min(start, line.size());
  while (end > 0 && is_blank(line[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && !is_blank(line[begin - 1])) --begin;
  if (begin == end || file_words == nullptr) return false;
  const std::string word = lowered(line.substr(begin, end - begin));
  return std::find(file_words->begin(), file_words->end(), word) !=
         file_words->end();
}

// Tab: the word before the cursor completed with a word of the front end's
// or a file name. A completion that is the only one is followed by a blank
// at the prompts of a front end with words (not after a folder's name, nor
// where a blank follows already); at the other prompts a file name is used
// as typed, so nothing follows it. With the cursor within a word, the rest
// of the word after it is taken in: when the completion goes on with that
// rest, the cursor steps over it instead of writing it twice (",lo" Tab
// before "ad" gives ",load ").
char** complete(const char* text, int, int) {
  rl_attempted_completion_over = 1;
  rl_completion_append_character = '\0';
  const bool words = completion_words != nullptr && !completion_words->empty();
  const std::optional<std::string_view> line = edited_line();
  const std::size_t typed = std::strlen(text);
  const std::size_t cursor = static_cast<std::size_t>(rl_point);
  const bool files = !words || (line && typed <= cursor &&
                                after_file_word(*line, cursor - typed));
  char** matches =
      rl_completion_matches(text, files ? complete_file : complete_word);
  if (matches == nullptr || matches[0] == nullptr) return matches;
  const bool single =
      matches[1] == nullptr ||
      (matches[2] == nullptr && std::strcmp(matches[0], matches[1]) == 0);
  if (!single || !words || !line) return matches;
  const std::string_view match = matches[0];
  if (files && !match.empty() && match.back() == '/') return matches;
  // The rest of the word after the cursor, and what follows it.
  std::size_t rest_end = cursor;
  while (rest_end < line->size() &&
         std::strchr(kLispWordBreaks, (*line)[rest_end]) == nullptr) {
    ++rest_end;
  }
  const std::string_view rest = line->substr(cursor, rest_end - cursor);
  const bool blank_follows =
      rest_end < line->size() && is_blank((*line)[rest_end]);
  const auto control = [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
  };
  if (rest.empty() || match.size() < typed + rest.size() ||
      lowered(match.substr(typed, rest.size())) != lowered(rest) ||
      std::any_of(match.begin(), match.end(), control)) {
    // At the end of the word, or a rest the completion does not go on
    // with (or one whose keys would be the editor's commands, as a file's
    // name may hold): the completion is written before the cursor.
    if (rest.empty() && !blank_follows) rl_completion_append_character = ' ';
    return matches;
  }
  // The word stays as it is up to the cursor; the cursor steps over the
  // rest (Ctrl-F, the editor's next character), then what the completion
  // adds after it and the blank are typed.
  pending_keys.assign(rest.size(), '\x06');
  pending_keys.append(match.substr(typed + rest.size()));
  if (!blank_follows) pending_keys.push_back(' ');
  char* unchanged = strndup(matches[0], typed);
  for (char** m = matches; *m != nullptr; ++m) std::free(*m);
  std::free(matches);
  char** kept = static_cast<char**>(std::calloc(2, sizeof(char*)));
  if (kept == nullptr || unchanged == nullptr) {
    std::free(unchanged);
    std::free(kept);
    pending_keys.clear();
    return nullptr;
  }
  kept[0] = unchanged;
  return kept;
}

// One key: first those a completion left, then the terminal's. With an
// interrupt check the break key ends the line (libedit's own reader would
// read again). The key reaches the program as a signal, and libedit shows
// the prompt before it sets the terminal up, so a press at once after the
// prompt can come before the read: the wait catches it there too.
int read_key(FILE*) {
  if (!pending_keys.empty()) {
    const unsigned char key = static_cast<unsigned char>(pending_keys.front());
    pending_keys.erase(0, 1);
    return key;
  }
  for (;;) {
    if (interrupt_check != nullptr &&
        !wait_for_input(STDIN_FILENO, interrupt_check)) {
      return EOF;
    }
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
    // handler (which, in secdr, restores the terminal and exits with 255).
    rl_instream = stdin;
    rl_outstream = stderr;
    rl_catch_signals = 0;
    // libedit takes the key reader when it starts, at the first call of
    // its interface (using_history here): it is set before.
    interrupt_check = interrupted_;
    rl_getc_function = read_key;
    rl_attempted_completion_function = complete;
    using_history();
    for (const std::string& earlier : remembered_) add_history(earlier.c_str());
    remembered_.clear();
    started_ = true;
  }
  completion_words = &words_;
  file_words = &file_words_;
  rl_basic_word_break_characters =
      words_.empty() ? kFileWordBreaks : kLispWordBreaks;
  pending_keys.clear();
  char* line = readline(prompt_.c_str());
  pending_keys.clear();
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
