// Buffered console and standard output, with their ordering rule, the
// console's line input and its visible echo at a terminal.
#include "platform/streams.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/fd_io.h"
#include "platform/halt.h"

namespace secdr {

namespace {

// Set once the process-wide streams exist, for the signal handlers.
Streams* process_streams = nullptr;

}  // namespace

Streams& streams() {
  static Streams instance;
  process_streams = &instance;
  return instance;
}

void write_streams_at_signal() noexcept {
  if (process_streams != nullptr) process_streams->write_pending_at_signal();
}

bool Channel::try_flush() {
  const std::size_t size = size_.load(std::memory_order_relaxed);
  if (size == 0) return true;
  std::size_t written = 0;
  if (sink_ != nullptr) {
    if (size <= sink_limit_ - sink_->size()) {
      sink_->append(buffer_, size);
      if (transcript_ != nullptr) transcript_->append(buffer_, size);
      written = size;
    }
  } else {
    // A SIGTERM or SIGHUP that comes while the block is being written
    // waits until it is written, so that nothing is written twice.
    const SignalsDeferred deferred;
    write_all(fd_, std::string_view(buffer_, size), &written);
  }
  size_.store(0, std::memory_order_relaxed);
  if (written > 0) delivered_line_start_ = buffer_[written - 1] == '\n';
  // What was not written is dropped: the line goes on from what the file
  // holds, so that a report written next starts a line of its own there.
  if (written < size) at_line_start_ = delivered_line_start_;
  return written == size;
}

void Channel::flush() {
  if (!try_flush()) runtime_error(RuntimeError::disk_write_error);
}

void Channel::attach_fd(int fd) {
  fd_ = fd;
  sink_ = nullptr;
  sink_limit_ = SIZE_MAX;
  transcript_ = nullptr;
  size_.store(0, std::memory_order_relaxed);
  at_line_start_ = true;
  delivered_line_start_ = true;
}

void Channel::attach_string(std::string* sink, std::size_t limit) {
  fd_ = -1;
  sink_ = sink;
  sink_limit_ = limit;
  transcript_ = nullptr;
  size_.store(0, std::memory_order_relaxed);
  at_line_start_ = true;
  delivered_line_start_ = true;
}

void Channel::write_pending_at_signal() const noexcept {
  if (sink_ != nullptr || fd_ < 0) return;
  std::atomic_signal_fence(std::memory_order_acquire);
  const std::size_t size = size_.load(std::memory_order_relaxed);
  const char* data = buffer_;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void TypedLine::finish(bool line_end) {
  // A "\r" before the line end is part of the line end.
  if (line_end && length_ > 0 && last_ == '\r') {
    if (text_.size() == length_) text_.pop_back();
    --length_;
  }
  if (text_.size() > kMaxName) text_.resize(kMaxName);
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

TypedLine Console::read_line() {
  flush();
  TypedLine line;
  // The raw characters of the line, up to its "\n" or the end of input.
  bool line_end = false;
  for (;;) {
    if (input_pos_ == input_.size() && !fill_input()) break;
    const char c = input_[input_pos_++];
    if (c == '\n') {
      line_end = true;
      break;
    }
    line.take(c);
  }
  line.finish(line_end);
  if (echo_input_) {
    echo(line.text());
    write('\n');
  } else if (!line_end) {
    // At a terminal the end of input (Ctrl-D) leaves the cursor after the
    // prompt or the typed part: end that line before anything follows.
    write('\n');
  }
  return line;
}

TypedLine Console::ask(std::string_view prompt) {
  if (editor_ != nullptr) {
    write(std::string_view{});  // what is pending for standard output first
    flush();
    editor_->set_prompt(prompt);
  } else {
    write(prompt);
  }
  return read_line();
}

std::string Console::shown(char c) const {
  const auto u = static_cast<unsigned char>(c);
  if (!is_terminal_ || !is_control(u)) return std::string(1, c);
  std::string text = u >= 128 ? "M-^" : "^";
  const unsigned low = u & 0x7Fu;
  text.push_back(low == 127 ? '?' : static_cast<char>(low + 64));
  return text;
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
                      std::string* transcript, std::size_t out_limit) {
  console_.attach_string(console);
  out_.attach_string(out, out_limit);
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

void Streams::write_runtime_report(std::string_view report) noexcept {
  console_.try_flush();
  out_.try_flush();
  // The buffer is empty now and the report is short: it fits. A captured
  // stream's limit stands for a full disk, which the report does not meet.
  out_.sink_limit_ = SIZE_MAX;
  std::size_t size = 0;
  if (!out_.at_line_start()) out_.buffer_[size++] = '\n';
  report.copy(out_.buffer_ + size, report.size());
  out_.publish(size + report.size());
  out_.at_line_start_ = true;
  if (!out_.try_flush()) write_report_on_console(report);
}

void Streams::write_report_on_console(std::string_view report) noexcept {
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

void Streams::write_pending_at_signal() const noexcept {
  console_.write_pending_at_signal();
  out_.write_pending_at_signal();
}

}  // namespace secdr
