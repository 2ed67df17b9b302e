// Reading the session's lines from a file descriptor.
#include "session/line_input.h"

#include <unistd.h>

#include <cerrno>

#include "platform/halt.h"
#include "platform/streams.h"
#include "session/interrupt.h"

namespace secdr::session {

LineInput::LineInput(int fd) : fd_(fd), terminal_(isatty(fd) != 0) {}

// Reads more input; false at its end. The break key leaves it false too,
// with the interrupt pending.
bool LineInput::fill() {
  char chunk[4096];
  for (;;) {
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
  Console& console = streams().console();
  if (terminal_) console.write(prompt);
  streams().flush_all();
  for (;;) {
    const std::size_t end = buffer_.find('\n', pos_);
    if (end != std::string::npos) {
      line.assign(buffer_, pos_, end - pos_);
      pos_ = end + 1;
      break;
    }
    if (ended_ || !fill()) {
      if (take_interrupt()) {
        // What was typed of the line is dropped with it.
        buffer_.clear();
        pos_ = 0;
        return Status::interrupted;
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
