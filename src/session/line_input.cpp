// Reading the session's lines from a file descriptor.
#include "session/line_input.h"

#include <unistd.h>

#include <cerrno>

#include "platform/fd_io.h"
#include "platform/halt.h"
#include "platform/streams.h"
#include "session/command.h"
#include "session/interrupt.h"

namespace secdr::session {

LineInput::LineInput(int fd)
    : fd_(fd),
      terminal_(isatty(fd) != 0),
      editing_(fd == STDIN_FILENO && LineEditor::usable()) {
  editor_.set_interrupt_check(&interrupt_pending);
  editor_.set_file_words(file_command_words());
}

void LineInput::keep_history(const std::string& path) {
  if (!editing_ || path.empty()) return;
  history_.emplace(path);
  editor_.remember(history_->load());
}

void LineInput::set_completions(std::vector<std::string> names) {
  editor_.set_words(std::move(names));
}

// Reads more input; false at its end. The break key leaves it false too,
// with the interrupt pending.
bool LineInput::fill() {
  char chunk[65536];
  for (;;) {
    if (terminal_ && !wait_for_input(fd_, &interrupt_pending)) return false;
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      if (interrupt_pending()) return false;
      continue;
    }
    if (n < 0) runtime_error(RuntimeError::disk_read_error);
    if (n == 0) {
      ended_ = true;
      return false;
    }
    buffer_.erase(0, pos_);
    pos_ = 0;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

LineInput::Status LineInput::read(const std::string& prompt,
                                  std::string& line) {
  line.clear();
  // A break key pressed while no line was being read is forgotten.
  take_interrupt();
  if (editing_) {
    streams().flush_all();
    editor_.set_prompt(prompt);
    if (std::optional<std::string> edited = editor_.read()) {
      line = std::move(*edited);
      if (history_) history_->append(line);
      return Status::line;
    }
    if (!take_interrupt()) return Status::end;
    // The editor stopped where the key was pressed: end its line.
    streams().console().write('\n');
    return Status::interrupted;
  }
  Console& console = streams().console();
  if (terminal_) console.write(prompt);
  streams().flush_all();
  for (;;) {
    // Only the bytes that came since the last look are searched, so a long
    // line costs its length once.
    const std::size_t end = buffer_.find('\n', pos_ + searched_);
    if (end != std::string::npos) {
      searched_ = 0;
      // The limit holds for a line whose end came in the same fill that
      // took it past the limit, too.
      std::size_t length = end - pos_;
      if (length > 0 && buffer_[end - 1] == '\r') --length;
      if (skipping_ || length > kMaxLine) {
        skipping_ = false;
        pos_ = end + 1;
        return Status::too_long;
      }
      line.assign(buffer_, pos_, end - pos_);
      pos_ = end + 1;
      break;
    }
    if (buffer_.size() - pos_ > kMaxLine) {
      // The rest of the line is read and dropped, a chunk at a time.
      skipping_ = true;
      buffer_.clear();
      pos_ = 0;
    }
    searched_ = buffer_.size() - pos_;
    if (ended_ || !fill()) {
      searched_ = 0;
      if (take_interrupt()) {
        // What was typed of the line is dropped with it, and the
        // terminal's line is ended.
        buffer_.clear();
        pos_ = 0;
        skipping_ = false;
        if (terminal_) console.write('\n');
        return Status::interrupted;
      }
      if (skipping_) {
        skipping_ = false;
        buffer_.clear();
        pos_ = 0;
        return Status::too_long;
      }
      if (pos_ == buffer_.size()) return Status::end;
      line.assign(buffer_, pos_);
      pos_ = buffer_.size();
      break;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return Status::line;
}

}  // namespace secdr::session
