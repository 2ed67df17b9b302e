// The round trip: what the reader makes of any text, printed and read again,
// is an equal structure, and printing that gives the same text.
#include <cstddef>
#include <cstdint>

#include "harness.h"
#include "platform/text_file.h"
#include "reader/parser.h"

namespace {

using namespace secdr;

// Reads one expression of `text`; nothing when the reader ended the run.
std::optional<Exp*> read_text(fuzz::Session& session, const std::string& text,
                              bool second) {
  Exp* e = nullptr;
  const std::optional<Halt> halt = session.run([&] {
    InputFile file = InputFile::from_text(text);
    Reader(session.program().store, session.program().names).readexp(file, e);
  });
  if (halt && second) fuzz::fail("printed text does not read", text);
  fuzz::check_halt(session, halt, {RuntimeError::stack_overflow});
  if (halt) return std::nullopt;
  return e;
}

std::string print(fuzz::Session& session, Exp* e) {
  const std::optional<Halt> halt = session.run([&] {
    ResultFile file;
    session.program().printer.printexp(file, e);
    file.close();
  });
  // Anything that was read nests no deeper than the reader allows.
  if (halt) fuzz::fail("printing a structure that was read failed");
  return session.out();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text = fuzz::as_text(data, size);
  // The second reading makes a cell for each "nil" that stood as "()", so
  // twice the input's length is always enough.
  fuzz::Session session(2 * static_cast<int>(size) + 16);
  const std::optional<Exp*> first = read_text(session, text, false);
  if (!first) return 0;
  const std::string printed = print(session, *first);
  const std::optional<Exp*> second = read_text(session, printed, true);
  bool equal = false;
  const std::optional<Halt> halt = session.run(
      [&] { equal = session.program().machine.isequal(*first, *second); });
  if (halt) fuzz::fail("comparing what was read failed", printed);
  if (!equal)
    fuzz::fail("the printed text reads as another structure", printed);
  const std::string reprinted = print(session, *second);
  if (reprinted != printed) fuzz::fail("printing again differs", reprinted);
  fuzz::check_pool(session.program().store);
  return 0;
}
