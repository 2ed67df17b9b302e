// Where printed text goes: the result file, or any other sink a front end
// or a test gives, such as a string.
#pragma once

#include <string>
#include <string_view>

namespace secdr {

class TextSink {
 public:
  virtual void write(std::string_view text) = 0;
  virtual void write(char c) = 0;
  // Makes what was written final; called before a report that ends the run,
  // so that the text written so far stands before it.
  virtual void close() = 0;

 protected:
  ~TextSink() = default;
};

// Collects the text in a string.
class StringSink final : public TextSink {
 public:
  void write(std::string_view text) override { text_.append(text); }
  void write(char c) override { text_.push_back(c); }
  void close() override {}

  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

}  // namespace secdr
