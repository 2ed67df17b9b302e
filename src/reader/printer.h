// Writes a cell structure in the list notation to a text sink.
#pragma once

#include <cstddef>
#include <vector>

namespace secdr {

class NameTable;
class TextSink;
struct Exp;

class Printer {
 public:
  // Lists open at once while printing; opening one more ends the run with
  // the stack-overflow report after the text written so far.
  static constexpr std::size_t kMaxDepth = 10'000;

  explicit Printer(const NameTable& names) : names_(names) {
    open_.reserve(kMaxDepth);
  }

  // Writes e; the caller ends the line.
  void printexp(TextSink& out, const Exp* e);

 private:
  void printatom(TextSink& out, const Exp* e);

  const NameTable& names_;
  std::vector<const Exp*> open_;
};

}  // namespace secdr
