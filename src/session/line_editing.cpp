// The session's line editor over libedit's own interface, which lets the
// session read the keys itself (so the break key can end a line) and bind
// Tab to the completion of defined names. A build without libedit has none.
#include "session/line_editing.h"

#ifdef SECDR_HAVE_LIBEDIT
#include <histedit.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "session/interrupt.h"
#endif

namespace secdr::session {

#ifdef SECDR_HAVE_LIBEDIT

namespace {

bool ends_word(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '(' ||
         c == ')' || c == '\'';
}

class Editor final : public LineEditing {
 public:
  Editor()
      : history_(history_init()),
        el_(el_init("secdr-lisp", stdin, stderr, stderr)) {
    HistEvent event;
    ::history(history_, &event, H_SETSIZE, 1000);
    el_set(el_, EL_CLIENTDATA, this);
    el_set(el_, EL_EDITOR, "emacs");
    el_set(el_, EL_PROMPT, &Editor::prompt_text);
    el_set(el_, EL_HIST, ::history, history_);
    el_set(el_, EL_GETCFN, &Editor::read_key);
    el_set(el_, EL_ADDFN, "secdr-complete", "complete a defined name",
           &Editor::complete);
    el_set(el_, EL_BIND, "^I", "secdr-complete", nullptr);
  }
  ~Editor() override {
    el_end(el_);
    history_end(history_);
  }
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  Status read(const std::string& prompt, std::string& line) override {
    prompt_ = prompt;
    int count = 0;
    const char* text = el_gets(el_, &count);
    if (text == nullptr || count <= 0) {
      if (take_interrupt()) {
        // The editor stops where the key was pressed: end its line, and
        // start the next one afresh.
        el_reset(el_);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        return Status::interrupted;
      }
      return Status::end;
    }
    line.assign(text, static_cast<std::size_t>(count));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.pop_back();
    }
    if (!line.empty()) {
      HistEvent event;
      ::history(history_, &event, H_ENTER, line.c_str());
    }
    return Status::line;
  }

  void set_completions(std::vector<std::string> names) override {
    names_ = std::move(names);
  }

 private:
  static Editor& of(EditLine* el) {
    void* self = nullptr;
    el_get(el, EL_CLIENTDATA, &self);
    return *static_cast<Editor*>(self);
  }

  static char* prompt_text(EditLine* el) { return of(el).prompt_.data(); }

  // One key, read here so that the break key ends the line: libedit itself
  // reads again after an interrupted read. Bytes are passed on one by one.
  static int read_key(EditLine*, wchar_t* key) {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
      if (n < 0 && errno == EINTR) {
        if (interrupt_pending()) return -1;
        continue;
      }
      if (n <= 0) return n == 0 ? 0 : -1;
      *key = static_cast<wchar_t>(byte);
      return 1;
    }
  }

  // Tab: extends the word before the cursor as far as the defined names
  // that begin with it agree; lists them when they do not.
  static unsigned char complete(EditLine* el, int) {
    const Editor& self = of(el);
    const LineInfo* info = el_line(el);
    const std::string_view before(
        info->buffer, static_cast<std::size_t>(info->cursor - info->buffer));
    std::size_t start = before.size();
    while (start > 0 && !ends_word(before[start - 1])) --start;
    std::string prefix(before.substr(start));
    for (char& c : prefix) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::vector<std::string_view> matches;
    for (const std::string& name : self.names_) {
      if (name.size() > prefix.size() &&
          name.compare(0, prefix.size(), prefix) == 0) {
        matches.push_back(name);
      }
    }
    if (matches.empty()) return CC_REFRESH_BEEP;
    std::string_view common = matches.front();
    for (std::string_view m : matches) {
      std::size_t k = prefix.size();
      while (k < common.size() && k < m.size() && common[k] == m[k]) ++k;
      common = common.substr(0, k);
    }
    if (common.size() > prefix.size()) {
      const std::string rest(common.substr(prefix.size()));
      el_insertstr(el, rest.c_str());
      return CC_REFRESH;
    }
    std::fputc('\n', stderr);
    for (std::string_view m : matches) {
      std::fprintf(stderr, "%.*s  ", static_cast<int>(m.size()), m.data());
    }
    std::fputc('\n', stderr);
    return CC_REDISPLAY;
  }

  History* history_;
  EditLine* el_;
  std::string prompt_;
  std::vector<std::string> names_;
};

}  // namespace

std::unique_ptr<LineEditing> LineEditing::open() {
  // A terminal that cannot move its cursor (TERM unset or "dumb", as in an
  // editor's shell window) gets plain lines: an edit could not be shown.
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::string_view(term) == "dumb") {
    return nullptr;
  }
  if (isatty(STDIN_FILENO) == 0 || isatty(STDERR_FILENO) == 0) return nullptr;
  return std::make_unique<Editor>();
}

#else

std::unique_ptr<LineEditing> LineEditing::open() { return nullptr; }

#endif

}  // namespace secdr::session
