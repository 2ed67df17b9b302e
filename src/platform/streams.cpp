// Buffered console and standard output, with their ordering rule and the
// console's line input.
#include "platform/streams.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/fd_io.h"
#include "platform/halt.h"

namespace secdr {

Streams& streams() {
  static Streams instance;
  return instance;
}

bool Channel::try_flush() {
  if (buffer_.empty()) return true;
  bool ok = true;
  if (sink_ != nullptr) {
    sink_->append(buffer_);
    if (transcript_ != nullptr) transcript_->append(buffer_);
  } else {
    ok = write_all(fd_, buffer_);
  }
  buffer_.clear();
  return ok;
}

void Channel::flush() {
  if (!try_flush()) runtime_error(RuntimeError::disk_write_error);
}

void Channel::attach_fd(int fd) {
  fd_ = fd;
  sink_ = nullptr;
  transcript_ = nullptr;
  buffer_.clear();
  at_line_start_ = true;
}

void Channel::attach_string(std::string* sink) {
  fd_ = -1;
  sink_ = sink;
  transcript_ = nullptr;
  buffer_.clear();
  at_line_start_ = true;
}

bool Console::fill_input() {
  if (input_done_ || input_fd_ < 0) return false;
  if (editor_ != nullptr) {
    // The edited line goes through read_line's rules like a typed one.
    const std::optional<std::string> line = editor_->read();
    if (!line) {
      input_done_ = true;
      return false;
    }
    input_.erase(0, input_pos_);
    input_pos_ = 0;
    input_.append(*line);
    input_.push_back('\n');
    return true;
  }
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(input_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) runtime_error(RuntimeError::disk_read_error);
    if (n == 0) {
      input_done_ = true;
      return false;
    }
    input_.erase(0, input_pos_);
    input_pos_ = 0;
    input_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

std::string Console::read_line() {
  flush();
  std::string line;
  std::size_t length = 0;  // characters of the line, kept or not
  bool line_end = false;
  for (;;) {
    if (input_pos_ == input_.size() && !fill_input()) break;
    const char c = input_[input_pos_++];
    if (c == '\n') {
      line_end = true;
      break;
    }
    // Only the kept characters are stored, so an endless line costs no
    // memory.
    if (line.size() < kMaxLine) line.push_back(c);
    ++length;
  }
  // A "\r" before the line end is part of the line end; beyond the kept
  // characters it was never stored.
  if (line_end && length == line.size() && !line.empty() &&
      line.back() == '\r') {
    line.pop_back();
  }
  if (echo_input_) {
    write(line);
    write('\n');
  } else if (!line_end) {
    // At a terminal the end of input (Ctrl-D) leaves the cursor after the
    // prompt or the typed part: end that line before anything follows.
    write('\n');
  }
  return line;
}

std::string Console::ask(std::string_view prompt) {
  if (editor_ != nullptr) {
    write(std::string_view{});  // what is pending for standard output first
    flush();
    editor_->set_prompt(prompt);
  } else {
    write(prompt);
  }
  return read_line();
}

void Console::clear_screen() {
  if (is_terminal_) write("\x1b[2J\x1b[H");
}

void Streams::attach_process() {
  console_.attach_fd(STDERR_FILENO);
  out_.attach_fd(STDOUT_FILENO);
  console_.set_peer(&out_);
  out_.set_peer(&console_);
  console_.input_fd_ = STDIN_FILENO;
  console_.input_.clear();
  console_.input_pos_ = 0;
  console_.input_done_ = false;
  console_.echo_input_ = isatty(STDIN_FILENO) == 0;
  console_.is_terminal_ = isatty(STDERR_FILENO) != 0;
  console_.editor_ = LineEditor::usable() ? &editor_ : nullptr;
}

void Streams::capture(std::string* console, std::string* out, std::string input,
                      std::string* transcript) {
  console_.attach_string(console);
  out_.attach_string(out);
  console_.transcript_ = transcript;
  out_.transcript_ = transcript;
  console_.set_peer(&out_);
  out_.set_peer(&console_);
  console_.input_fd_ = -1;
  console_.input_ = std::move(input);
  console_.input_pos_ = 0;
  console_.input_done_ = true;
  console_.echo_input_ = true;
  console_.is_terminal_ = false;
  console_.editor_ = nullptr;
}

void Streams::write_runtime_report(std::string_view report) {
  console_.try_flush();
  out_.try_flush();
  std::string text;
  if (!out_.at_line_start()) text.push_back('\n');
  text.append(report);
  out_.buffer_.append(text);
  out_.at_line_start_ = true;
  if (!out_.try_flush()) write_report_on_console(report);
}

void Streams::write_report_on_console(std::string_view report) {
  // The console was written out before the report: write straight to it.
  if (console_.fd_ < 0) return;
  if (!console_.at_line_start()) write_all(console_.fd_, "\n");
  write_all(console_.fd_, report);
  console_.at_line_start_ = true;
}

void Streams::flush_all() {
  console_.flush();
  out_.flush();
}

}  // namespace secdr
