// Where the session's lines come from: standard input, with a prompt only
// when it is a terminal, and line editing there when the program was built
// with libedit.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/line_editor.h"
#include "session/history.h"

namespace secdr::session {

class LineInput {
 public:
  enum class Status { line, end, interrupted, too_long };
  // The longest line read; the rest of a longer one is dropped unread and
  // the line gives `too_long`.
  static constexpr std::size_t kMaxLine = std::size_t{16} << 20;

  explicit LineInput(int fd);
  LineInput(const LineInput&) = delete;
  LineInput& operator=(const LineInput&) = delete;

  bool at_terminal() const { return terminal_; }
  // Reads one line without its line end ("\n", and a "\r" before it). At a
  // terminal `prompt` is written to the console first. A last line without
  // a line end is a line; after it the input ends. A press of the break key
  // drops what was typed of the line and gives `interrupted`.
  Status read(const std::string& prompt, std::string& line);
  // The names that Tab completes while a line is edited.
  void set_completions(std::vector<std::string> names);
  // Whether lines are edited (a terminal, and a build with libedit).
  bool editing() const { return editing_; }
  // When lines are edited: brings back the lines of the history file
  // `path` and adds each line edited to it. Lines that are not edited
  // (piped, or a build without libedit) neither read nor write it.
  void keep_history(const std::string& path);

 private:
  bool fill();

  int fd_;
  bool terminal_;
  bool ended_ = false;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::size_t searched_ = 0;  // bytes after pos_ known to hold no line end
  bool skipping_ = false;     // dropping the rest of a line too long
  bool editing_;
  LineEditor editor_;
  std::optional<History> history_;
};

}  // namespace secdr::session
