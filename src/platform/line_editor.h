// Line editing at the prompts, when standard input and the console are a
// terminal and the program was built with libedit: the arrow keys move in
// the line, Up and Down step through the earlier answers, Tab completes
// file names, or the words a front end gives it (and file names after the
// words it names).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace secdr {

class LineEditor {
 public:
  // True when this build has line editing and both standard input and
  // standard error are a terminal that can move its cursor.
  static bool usable();

  // The prompt shown by the next read (the editor writes it, so it can
  // redraw the line).
  void set_prompt(std::string_view prompt) { prompt_ = prompt; }
  // Reads one edited line, without its line end; nothing at the end of
  // input. A non-empty line joins the history.
  std::optional<std::string> read();

  // Lines of an earlier session, put in the history (oldest first) before
  // the first read.
  void remember(std::vector<std::string> lines) {
    remembered_ = std::move(lines);
  }

  // The words that Tab completes instead of file names (none: file names).
  // A word completed alone gets a blank after it, and so does a file name
  // then.
  void set_words(std::vector<std::string> words) { words_ = std::move(words); }
  // With words: the words (lower case) after which Tab completes file
  // names all the same, such as a command that takes a file.
  void set_file_words(std::vector<std::string> words) {
    file_words_ = std::move(words);
  }
  // For a front end whose break key does not end the program: the editor
  // then reads the keys itself, and a read that a signal interrupts while
  // `interrupted` says so ends the line. read() gives nothing then, as at
  // the end of input; the caller tells the two apart by its check. Set it
  // before the first read.
  void set_interrupt_check(bool (*interrupted)()) {
    interrupted_ = interrupted;
  }

 private:
  std::string prompt_;
  [[maybe_unused]] bool started_ = false;  // with libedit only
  std::vector<std::string> words_;
  std::vector<std::string> file_words_;
  std::vector<std::string> remembered_;
  bool (*interrupted_)() = nullptr;
};

}  // namespace secdr
