// A program's argument list on arbitrary bytes: it gives one error line at
// a place of the list, the same whether the list is handed to the machine's
// reader or built by code; or code that the machine reads with an argument
// text it reads, and main receives the same value from the list handed to
// the reader as from the list the code builds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "harness.h"
#include "lisp/compiler.h"
#include "platform/text_file.h"
#include "positions/source_map.h"
#include "reader/parser.h"

namespace {

using namespace secdr;

constexpr const char* kSource = "(define (main x) x)";

// The code's and the argument text's cells fit: a byte of the list makes
// at most a few instructions.
constexpr int kCellsPerByte = 32;
constexpr int kSpareCells = 4096;

// The result line of the compiled code run on its argument text, or
// nothing when the run ended otherwise (no more names, no more cells).
std::optional<std::string> result_of(const lisp::Compiled& compiled,
                                     std::size_t size) {
  if (compiled.map.places.size() != count_signs(compiled.code))
    fuzz::fail("a map of another count of places", compiled.code);
  fuzz::Session session(kCellsPerByte * static_cast<int>(size) + kSpareCells);
  Program& program = session.program();
  const std::optional<Halt> halt = session.run([&] {
    Reader reader(program.store, program.names);
    Exp* const code = reader.readtext(compiled.code);
    Exp* const arglist = reader.readtext(compiled.arguments);
    program.machine.load(code, arglist);
    program.machine.eval();
    ResultFile resultfile;
    program.printer.printexp(resultfile, program.machine.result());
    resultfile.write('\n');
    resultfile.close();
  });
  if (halt) {
    fuzz::check_halt(
        session, halt,
        {RuntimeError::stack_overflow, RuntimeError::disk_write_error});
    return std::nullopt;
  }
  return session.out();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text = fuzz::as_text(data, size);
  const lisp::Compiled handed =
      lisp::compile(kSource, "f.scm", lisp::ArgumentList{text, "-a", false});
  const lisp::Compiled built =
      lisp::compile(kSource, "f.scm", lisp::ArgumentList{text, "-a", true});
  if (handed.ok() != built.ok())
    fuzz::fail("the list reads one way and not the other");
  if (!handed.ok()) {
    const lisp::Error& e = *handed.error;
    if (e.file != "-a") fuzz::fail("an error that names another file", e.file);
    if (e.line < 1 || e.column < 1) fuzz::fail("an error without a position");
    if (e.message.empty() || e.message.find('\n') != std::string::npos)
      fuzz::fail("an error message that is not one line", e.message);
    if (e.text() != built.error->text())
      fuzz::fail("the two errors differ", e.text());
    return 0;
  }
  if (built.arguments != "nil")
    fuzz::fail("a built list with an argument text", built.arguments);
  const std::optional<std::string> from_reader = result_of(handed, size);
  const std::optional<std::string> from_code = result_of(built, size);
  if (from_reader && from_code && *from_reader != *from_code)
    fuzz::fail("main receives another value", *from_reader + *from_code);
  return 0;
}
