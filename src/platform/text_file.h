// Text files by name: input read one character at a time (code 26 ends it),
// output files created or emptied, and the result file that is either
// standard output or a named file. Every failure becomes the run-time error
// report with its number.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/halt.h"
#include "platform/text_sink.h"

struct stat;

namespace secdr {

class Channel;

// The run-time error number for a failed open, from errno.
RuntimeError open_error(int error_number, const std::string& name);

class InputFile {
 public:
  static constexpr int kEnd = -1;
  static constexpr unsigned char kEndOfFileChar = 26;

  // Opens `name` exactly as typed. A folder is refused (access denied).
  explicit InputFile(const std::string& name);
  // Reads the whole input from memory instead of a file (tests, fuzzing).
  static InputFile from_text(std::string text);
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  InputFile& operator=(InputFile&&) = delete;

  // The next character, or kEnd when none is left or at the first code 26.
  int get() {
    if (pos_ == buffer_.size() && !fill()) return kEnd;
    const auto c = static_cast<unsigned char>(buffer_[pos_]);
    if (c == kEndOfFileChar) {
      ended_ = true;
      return kEnd;
    }
    ++pos_;
    return c;
  }

 private:
  InputFile() = default;
  bool fill();

  int fd_ = -1;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

// Where results are written: standard output (opened with an empty name)
// or an output file. An output file that is a regular file (or is to be
// made) is written under a temporary name in its folder and renamed over
// the old one when it is whole, so a run that is killed or fails while
// writing leaves the old contents, and runs that save to the same name at
// once leave one whole result. Other names (a terminal, a FIFO, a device,
// a file with several links) are written in place, as is a file whose
// folder takes no new file.
class ResultFile final : public TextSink {
 public:
  // Opens on standard output.
  ResultFile();
  // Opens the output file `name`, exactly as typed, with the errors that
  // creating or emptying it would give.
  explicit ResultFile(const std::string& name);
  // An output file that was not closed is given up: the temporary file is
  // removed and the old file stays as it was.
  ~ResultFile();
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;

  void write(std::string_view text) override;
  void write(char c) override;
  // Flushes; on standard output the stream stays open. An output file is
  // written out, closed and put in place. A failure is 101.
  void close() override;

 private:
  static constexpr std::size_t kFlushThreshold = 1 << 16;
  void spill();
  void open_in_place(const std::string& name);
  bool open_temporary(const std::string& target, unsigned mode,
                      const struct stat* owner);
  [[noreturn]] void give_up();

  Channel* out_ = nullptr;
  int fd_ = -1;
  std::string temporary_;  // the temporary name, while one is written
  std::string target_;     // the name it replaces when whole
  std::string buffer_;
};

}  // namespace secdr
