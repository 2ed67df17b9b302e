// The reader on arbitrary bytes as an input file: it reads one expression or
// ends with its own message (or the nesting report), and its echo is the
// lower-cased text that it consumed.
#include <cstddef>
#include <cstdint>

#include "harness.h"
#include "platform/text_file.h"
#include "reader/parser.h"

namespace {

std::string lowercased(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace secdr;
  const std::string text = fuzz::as_text(data, size);
  // Sometimes too small for the input, so that running out of cells is met.
  fuzz::Session session(static_cast<int>(size) + 16);
  Exp* e = nullptr;
  const std::optional<Halt> halt = session.run([&] {
    InputFile file = InputFile::from_text(text);
    Reader(session.program().store, session.program().names).readexp(file, e);
  });
  fuzz::check_halt(session, halt, {RuntimeError::stack_overflow});
  fuzz::check_pool(session.program().store);
  if (halt) return 0;

  if (e == nullptr) fuzz::fail("reading succeeded without a result");
  if (!session.out().empty()) fuzz::fail("the reader wrote to standard output");
  // The echo is a prefix of the lower-cased input, and ends the line.
  std::string echo = session.console();
  if (echo.empty() || echo.back() != '\n') fuzz::fail("echo line not ended");
  const std::string input = lowercased(text);
  if (input.compare(0, echo.size(), echo) != 0) {
    echo.pop_back();
    if (input.compare(0, echo.size(), echo) != 0 ||
        (!echo.empty() && echo.back() == '\n')) {
      fuzz::fail("the echo is not the text read", session.console());
    }
  }
  return 0;
}
