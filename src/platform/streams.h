// The two process-wide text destinations: the console (standard error, with
// line input from standard input) and standard output. Both are buffered;
// before text goes to one, whatever is pending for the other is flushed, so
// the two interleave in writing order where they share a terminal.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/line_editor.h"

namespace secdr {

// A buffered sink on a file descriptor, or on a string when captured. The
// buffer is a fixed block, part of the object (the process-wide streams are
// made without taking memory from the heap), whose filled length is
// published after each write, so that a signal handler can write out what
// is pending (write(2) of that block, nothing else) at any moment.
class Channel {
 public:
  void write(std::string_view text) {
    if (peer_->has_pending()) peer_->flush();
    if (!text.empty()) at_line_start_ = text.back() == '\n';
    while (!text.empty()) {
      std::size_t size = size_.load(std::memory_order_relaxed);
      if (size == kCapacity) {
        flush();
        size = 0;
      }
      const std::size_t n = std::min(text.size(), kCapacity - size);
      text.copy(buffer_ + size, n);
      publish(size + n);
      text.remove_prefix(n);
    }
  }
  void write(char c) {
    if (peer_->has_pending()) peer_->flush();
    std::size_t size = size_.load(std::memory_order_relaxed);
    if (size == kCapacity) {
      flush();
      size = 0;
    }
    buffer_[size] = c;
    publish(size + 1);
    at_line_start_ = c == '\n';
  }

  // Writes out the buffer; a failed write ends the run with run-time error 101.
  void flush();
  // Writes out the buffer and reports success; on failure the rest of the
  // buffer is dropped. Used where a failure must not start another report.
  bool try_flush();

  bool has_pending() const {
    return size_.load(std::memory_order_relaxed) != 0;
  }
  bool at_line_start() const { return at_line_start_; }

  void attach_fd(int fd);
  // Captures into `sink`; a flush that would take it past `limit` bytes
  // fails as on a full disk (for fuzzing, where output can grow without end).
  void attach_string(std::string* sink, std::size_t limit = SIZE_MAX);
  void set_peer(Channel* peer) { peer_ = peer; }

  // From a signal handler: writes what is pending to the descriptor with
  // write(2) alone. Does nothing for a captured channel.
  void write_pending_at_signal() const noexcept;

 private:
  static constexpr std::size_t kCapacity = 1 << 16;

  // The bytes before `size` are written into the block before the handler
  // can see the new length.
  void publish(std::size_t size) {
    std::atomic_signal_fence(std::memory_order_release);
    size_.store(size, std::memory_order_relaxed);
  }

  int fd_ = -1;
  std::string* sink_ = nullptr;
  std::size_t sink_limit_ = SIZE_MAX;
  std::string* transcript_ = nullptr;
  char buffer_[kCapacity];
  std::atomic<std::size_t> size_{0};
  bool at_line_start_ = true;
  // Whether the last byte that reached the file or string ended a line.
  bool delivered_line_start_ = true;
  Channel* peer_ = nullptr;

  friend class Streams;
};

// One line typed at a prompt, and the rule of such a line: the line end
// ("\n", and a "\r" directly before it) is not part of it; at most 255
// characters are kept, and a line that was longer, or that holds a NUL
// byte, names no file. Only what that rule needs is stored, so an endless
// line costs no memory.
class TypedLine {
 public:
  static constexpr std::size_t kMaxName = 255;

  // Takes the next character of the line (never its "\n").
  void take(char c) {
    if (text_.size() <= kMaxName) text_.push_back(c);
    if (c == '\0') has_nul_ = true;
    last_ = c;
    ++length_;
  }
  // Ends the line; `line_end` is false when the input ended before a "\n".
  void finish(bool line_end);

  // The kept characters: the whole line when it names a file.
  const std::string& text() const { return text_; }
  bool too_long() const { return length_ > kMaxName; }
  bool names_file() const { return !too_long() && !has_nul_; }

 private:
  std::string text_;  // the first 256 characters at most, until finish()
  std::size_t length_ = 0;
  char last_ = '\0';
  bool has_nul_ = false;
};

// The console: output on standard error, prompts answered from standard input.
class Console : public Channel {
 public:
  // Writes `prompt` and reads the answer with read_line. With line editing
  // the editor writes the prompt, so that it can redraw the line.
  TypedLine ask(std::string_view prompt);
  // Reads one line typed at a prompt by the rule of TypedLine (an edited
  // line too). Echoes the kept characters with a line end when standard
  // input is not a terminal.
  TypedLine read_line();
  // Clears the window when standard error is a terminal; otherwise nothing.
  void clear_screen();

  // Writes one character of a file's text. At a terminal, control
  // characters other than tab and the line ends are shown visibly ("^[",
  // "^?", "M-^[") instead of acting on the terminal; elsewhere every byte
  // is written as it is.
  void echo(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (!is_terminal_ || !is_control(u)) {
      write(c);
    } else {
      write(shown(c));
    }
  }
  void echo(std::string_view text) {
    for (const char c : text) echo(c);
  }
  // The text that echo writes for `c`.
  std::string shown(char c) const;

 private:
  static bool is_control(unsigned char c) {
    return (c < 32 && c != '\t' && c != '\n' && c != '\r') ||
           (c >= 127 && c < 160);
  }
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
               std::string* transcript = nullptr,
               std::size_t out_limit = SIZE_MAX);
  // Makes the console behave as on a terminal (the visible echo) or not;
  // for tests of a captured console.
  void set_console_terminal(bool terminal) { console_.is_terminal_ = terminal; }

  // Flushes the console, then writes the run-time error report on a line of
  // its own on standard output, and on the console as well when standard
  // output fails. Never throws and never allocates: a failure here is
  // final, and it serves when the host's memory is exhausted.
  void write_runtime_report(std::string_view report) noexcept;
  // Flushes both streams; the first failure ends the run with 101.
  void flush_all();

  // From a signal handler: writes out what both streams hold.
  void write_pending_at_signal() const noexcept;

 private:
  // The report when standard output failed to take it.
  void write_report_on_console(std::string_view report) noexcept;

  Console console_;
  Channel out_;
  LineEditor editor_;
};

Streams& streams();

// From a signal handler: writes out the streams if they exist. A flush in
// progress is let finish first (see halt.cpp).
void write_streams_at_signal() noexcept;

}  // namespace secdr
