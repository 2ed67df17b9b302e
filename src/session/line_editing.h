// Line editing of the session's input at a terminal, over libedit: the
// arrow keys move in the line, Up and Down bring back earlier lines, Tab
// completes a defined name. A build without libedit has none.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace secdr::session {

class LineEditing {
 public:
  enum class Status { line, end, interrupted };

  // A line editor on standard input and the console, or null when this
  // build has none or the terminal cannot show an edit (TERM unset or
  // "dumb").
  static std::unique_ptr<LineEditing> open();
  virtual ~LineEditing() = default;

  // Reads one edited line without its line end; a non-empty one joins the
  // history.
  virtual Status read(const std::string& prompt, std::string& line) = 0;
  virtual void set_completions(std::vector<std::string> names) = 0;
};

}  // namespace secdr::session
