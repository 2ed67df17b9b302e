// Files of the command-line programs: inputs read whole with the system's
// reason on a failure, buffered writers on descriptors, and output files
// written under a temporary name and renamed into place, so that each is
// either the whole text or untouched.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text_sink.h"

namespace secdr {

// "NAME: reason", the system's text for errno.
std::string file_error(std::string_view name, int error_number);

// The most an input file may hold: more than the largest pool can read (a
// list of 33,554,432 one-digit numbers is 64 MiB), and a bound for a file
// that never ends, such as /dev/zero.
inline constexpr std::size_t kMaxInputBytes = std::size_t{256} << 20;

// The whole content of the file `name`, or nullopt with `error` set. A
// folder is refused, and so is a file larger than kMaxInputBytes.
std::optional<std::string> read_file(const std::string& name,
                                     std::string& error);

// The rest of what the open file `fd` holds, as read_file reads it; `name`
// names it in a message.
std::optional<std::string> read_descriptor(int fd, const std::string& name,
                                           std::string& error);

// The name that stands for standard input among a program's input files
// (a file of that name is "./-").
inline constexpr std::string_view kStandardInputName = "-";

// As read_file, but "-" reads standard input to its end (named "standard
// input" in a message).
std::optional<std::string> read_input(const std::string& name,
                                      std::string& error);

// Buffered text on a file descriptor. A failed write is kept, not thrown:
// the run ends where its caller looks.
class Writer final : public TextSink {
 public:
  Writer() = default;
  explicit Writer(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Creates or empties the file `name`; false with `error` set on a failure.
  bool create(const std::string& name, std::string& error);

  void write(std::string_view text) override {
    if (buffer_.size() + text.size() < kFlushThreshold) {
      buffer_.append(text);
      return;
    }
    // A long text goes out as it is, not copied into the buffer first.
    flush();
    write_through(text);
  }
  void write(char c) override {
    buffer_.push_back(c);
    if (buffer_.size() >= kFlushThreshold) flush();
  }
  void close() override { flush(); }
  // Writes out the buffer; false once any write has failed.
  bool flush();
  // Writes out the buffer, then `text` straight to the descriptor: no
  // memory is taken, for a report when the host's memory ran out.
  bool write_now(std::string_view text);
  bool failed() const { return error_ != 0; }
  // "NAME: reason" of the first failed write.
  std::string error() const { return file_error(name_, error_); }
  int error_number() const { return error_; }
  // Keeps `error_number` as the first failed write's, as if one had failed.
  void fail(int error_number) {
    if (error_ == 0) error_ = error_number;
  }

 private:
  static constexpr std::size_t kFlushThreshold = 1 << 16;
  void write_through(std::string_view text);

  int fd_ = -1;
  bool owned_ = false;
  std::string name_;
  std::string buffer_;
  int error_ = 0;
};

// An output file written a part at a time, as it is made: under a
// temporary name in the folder of `name`, renamed into place by commit(),
// so that the file of that name is either the whole text or untouched
// (over the file a link names, with the old file's mode and owner). A name
// that is not a regular file of one name, such as a device or a FIFO, is
// written in place, from open() on; so is a file whose folder takes no
// temporary file. A failed write is kept and the rest of the text dropped:
// commit() reports it. Unless committed, the temporary file is removed when
// the replacement is destroyed or abandoned. Once the file is renamed into
// place (or written in place) the ending signals stay blocked
// (hold_ending_signals): the program that wrote it finishes as it would
// have without a later signal.
class FileReplacement final : public TextSink {
 public:
  FileReplacement() = default;
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Starts the file `name`; false with `error` set when it cannot be.
  bool open(const std::string& name, std::string& error);
  void write(std::string_view text) override;
  void write(char c) override;
  // Writes out what is buffered (the file stays under its temporary name).
  void close() override;
  // Whether a write has failed so far.
  bool failed() const;
  // Writes out the rest and puts the file in place; false with `error` set
  // ("NAME: reason") on a failure, the temporary file removed then.
  bool commit(std::string& error);
  // Drops the file: its temporary file is removed.
  void abandon();

 private:
  bool open_in_place(std::string& error);

  std::string name_;       // as given, for messages
  std::string target_;     // the file replaced: a link's target
  std::string temporary_;  // empty when written in place
  int slot_ = -1;          // where the temporary name is recorded
  int fd_ = -1;
  std::optional<Writer> out_;
};

// Writes `text` to `name` whole, as a FileReplacement does. False with
// `error` set on a failure.
bool write_file_whole(const std::string& name, std::string_view text,
                      std::string& error);

// Removes the temporary files being written, for a handler of the ending
// signals (platform/process_end.h); a FileReplacement blocks them while it
// records or clears a name. Async-signal-safe: fixed buffers.
void remove_pending_temporaries();

// For a program that handles the ending signals in no other way: each
// removes the temporary file being written, then ends the program by the
// signal.
void remove_temporary_on_ending_signals();

}  // namespace secdr
