// Line editing at the prompts, when standard input and the console are a
// terminal and the program was built with libedit: the arrow keys move in
// the line, Up and Down step through the earlier answers, Tab completes
// file names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace secdr {

class LineEditor {
 public:
  // True when this build has line editing and both standard input and
  // standard error are a terminal that can move its cursor.
  static bool usable();

  // The prompt shown by the next read (the editor writes it, so it can
  // redraw the line).
  void set_prompt(std::string_view prompt) { prompt_ = prompt; }
  // Reads one edited line, without its line end; nothing at the end of
  // input. A non-empty line joins the history.
  std::optional<std::string> read();

 private:
  std::string prompt_;
  bool started_ = false;
};

}  // namespace secdr
