// The history of the lines edited at the session's prompt, kept in a file
// of the user's state folder so that the next session brings them back.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace secdr::session {

class History {
 public:
  // The lines a session brings back: the newest of the file, which is cut
  // to them when it has grown past twice as many.
  static constexpr std::size_t kMaxLines = 1000;

  // $XDG_STATE_HOME/secdr/lisp_history, or ~/.local/state/secdr/lisp_history
  // when XDG_STATE_HOME is unset or not an absolute path (HOME from the
  // environment); "" when neither gives a folder.
  static std::string default_path();

  explicit History(std::string path) : path_(std::move(path)) {}

  // The lines of the file, oldest first (none when it does not exist yet).
  std::vector<std::string> load();
  // Adds one line to the file, making its folders when they are missing.
  // The first failure is told on the console; later lines are not kept.
  void append(const std::string& line);

 private:
  void fail(const std::string& reason);

  std::string path_;
  bool broken_ = false;
};

}  // namespace secdr::session
