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

  // The file is never opened through a symbolic link at its path, and only
  // when it is a regular file of the user's own, made private (mode 0600
  // for a file of mode 0644) when it is not; otherwise the history is not
  // kept, and the console says why.
  //
  // The lines of the file, oldest first (none when it does not exist yet).
  std::vector<std::string> load();
  // Adds one line to the file, making its folders when they are missing.
  // The first failure is told on the console; later lines are not kept.
  void append(const std::string& line);

 private:
  void fail(const std::string& reason);
  // The file opened with `flags` and the checks above, or -1 (a failure
  // told, but a missing file is no failure unless `flags` create it).
  int open_file(int flags);

  std::string path_;
  bool broken_ = false;
};

}  // namespace secdr::session
