// The compiler on arbitrary bytes as a source file: it gives one error line
// with a position in the text, or code that the machine's own reader reads
// as one list, with no more names than the machine holds, and a map of one
// place per instruction that reads back as it was written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "harness.h"
#include "lisp/compiler.h"
#include "platform/text_file.h"
#include "positions/source_map.h"
#include "reader/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace secdr;
  const std::string source = fuzz::as_text(data, size);
  const lisp::Compiled compiled = lisp::compile(source, "f.scm");
  if (!compiled.ok()) {
    const lisp::Error& e = *compiled.error;
    if (e.line < 1 || e.column < 1) fuzz::fail("an error without a position");
    if (e.message.empty() || e.message.find('\n') != std::string::npos)
      fuzz::fail("an error message that is not one line", e.message);
    if (!compiled.code.empty()) fuzz::fail("code and an error");
    return 0;
  }
  const std::string& code = compiled.code;
  if (code.empty() || code.back() != '\n') fuzz::fail("code not ended");
  if (compiled.map.places.size() != count_signs(code))
    fuzz::fail("a map of another count of places", code);
  std::string error;
  const auto map =
      read_source_map(write_source_map(compiled.map, code), code, error);
  if (!map || map->places != compiled.map.places ||
      map->files != compiled.map.files || map->procs != compiled.map.procs)
    fuzz::fail("a map that does not read back", error);
  // Every cell of the code is at most one character of its text.
  fuzz::Session session(static_cast<int>(code.size()) + 64);
  Exp* e = nullptr;
  const std::optional<Halt> halt = session.run([&] {
    InputFile file = InputFile::from_text(code);
    Reader(session.program().store, session.program().names).readexp(file, e);
  });
  if (halt) fuzz::fail("the machine does not read the code", session.console());
  if (e == nullptr || !ispair(e)) fuzz::fail("the code is not a list", code);
  return 0;
}
