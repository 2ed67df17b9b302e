// The two process-wide text destinations: the console (standard error, with
// line input from standard input) and standard output. Both are buffered;
// before text goes to one, whatever is pending for the other is flushed, so
// the two interleave in writing order where they share a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/line_editor.h"

namespace secdr {

// A buffered sink on a file descriptor, or on a string when captured.
class Channel {
 public:
  void write(std::string_view text) {
    if (peer_->has_pending()) peer_->flush();
    buffer_.append(text);
    if (!text.empty()) at_line_start_ = text.back() == '\n';
    if (buffer_.size() >= kFlushThreshold) flush();
  }
  void write(char c) {
    if (peer_->has_pending()) peer_->flush();
    buffer_.push_back(c);
    at_line_start_ = c == '\n';
    if (buffer_.size() >= kFlushThreshold) flush();
  }

  // Writes out the buffer; a failed write ends the run with run-time error 101.
  void flush();
  // Writes out the buffer and reports success; on failure the rest of the
  // buffer is dropped. Used where a failure must not start another report.
  bool try_flush();

  bool has_pending() const { return !buffer_.empty(); }
  bool at_line_start() const { return at_line_start_; }

  void attach_fd(int fd);
  void attach_string(std::string* sink);
  void set_peer(Channel* peer) { peer_ = peer; }

 private:
  static constexpr std::size_t kFlushThreshold = 1 << 16;

  int fd_ = -1;
  std::string* sink_ = nullptr;
  std::string* transcript_ = nullptr;
  std::string buffer_;
  bool at_line_start_ = true;
  Channel* peer_ = nullptr;

  friend class Streams;
};

// The console: output on standard error, prompts answered from standard input.
class Console : public Channel {
 public:
  // Writes `prompt` and reads the answer with read_line. With line editing
  // the editor writes the prompt, so that it can redraw the line.
  std::string ask(std::string_view prompt);
  // Reads one line typed at a prompt (at most 255 characters are kept).
  // Echoes it with a line end when standard input is not a terminal.
  std::string read_line();
  // Clears the window when standard error is a terminal; otherwise nothing.
  void clear_screen();

 private:
  static constexpr std::size_t kMaxLine = 255;
  bool fill_input();

  int input_fd_ = -1;
  std::string input_;
  std::size_t input_pos_ = 0;
  bool input_done_ = false;
  bool echo_input_ = true;
  bool is_terminal_ = false;
  // Set when lines come from the line editor instead of plain reads.
  LineEditor* editor_ = nullptr;

  friend class Streams;
};

class Streams {
 public:
  Streams() { attach_process(); }

  Console& console() { return console_; }
  Channel& out() { return out_; }

  // Binds the console to fds 0 and 2 and standard output to fd 1.
  void attach_process();
  // Captures both streams into strings (and, in writing order, into a common
  // transcript), and feeds console input from `input`. For tests.
  void capture(std::string* console, std::string* out, std::string input,
               std::string* transcript = nullptr);

  // Flushes the console, then writes the run-time error report on a line of
  // its own on standard output, and on the console as well when standard
  // output fails. Never throws: a failure here is final.
  void write_runtime_report(std::string_view report);
  // Flushes both streams; the first failure ends the run with 101.
  void flush_all();

 private:
  // The report when standard output failed to take it.
  void write_report_on_console(std::string_view report);

  Console console_;
  Channel out_;
  LineEditor editor_;
};

Streams& streams();

}  // namespace secdr
