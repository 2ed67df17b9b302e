// How a run ends: every fatal path throws a Halt, and only the program's
// entry point (and the test and fuzz harnesses) turn it into a process exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace secdr {

// The line of a failure, held in the Halt itself: a fixed buffer, so that a
// failure is reported even when no memory is left to take. A longer line is
// cut at the buffer's size.
class FailureLine {
 public:
  static constexpr std::size_t kCapacity = 512;

  // Keeps `line` without the line ends that start it (a reader's message
  // begins with one of its own, which ends the echoed line on the console).
  void set(std::string_view line);
  std::string_view text() const { return std::string_view(text_, size_); }

 private:
  char text_[kCapacity];
  std::uint16_t size_ = 0;
};

// What failed, as a value: every way the machine and its pool can fail,
// so that whoever reports a failure tells one from another by its kind,
// never by its line. The machine's words for each are the table of
// cells/failure.h; the Lisp's are lisp/failure_words.h.
enum class Failure : std::uint8_t {
  other,  // named by its line alone: the reader's and the host's failures
  car_of_atom,
  cdr_of_atom,
  index_of_non_symbol,
  value_of_non_number,
  key_of_non_sign,
  add_of_non_numbers,
  sub_of_non_numbers,
  mul_of_non_numbers,
  div_of_non_numbers,
  zero_divide,
  fetch_of_atom,      // the fetch found C no pair
  fetch_of_non_sign,  // the fetch found no sign at the head of C
  setcar_of_atom,
  conspair_out_of_cells,
  consnumber_out_of_cells,
  makeexp_out_of_cells,
  no_pool,  // the pool itself could not be had
  memory_corrupted,
  initmem_links,
  initmem_verify,
  name_table_full,
  runtime_error,  // a run-time error of the platform (RuntimeError)
  // The reader's, in its own words (reader/parser.cpp):
  unexpected_token,  // a "." or ")" where an expression begins
  missing_rparen,    // no ")" after the cdr of a dotted pair
};

// Whether the pool had no cell left, or could not be had at all.
constexpr bool out_of_cells(Failure kind) {
  return kind == Failure::conspair_out_of_cells ||
         kind == Failure::consnumber_out_of_cells ||
         kind == Failure::makeexp_out_of_cells || kind == Failure::no_pool;
}
// Whether the fetch of the next instruction failed, between two cycles.
constexpr bool at_fetch(Failure kind) {
  return kind == Failure::fetch_of_atom || kind == Failure::fetch_of_non_sign;
}

// Not derived from std::exception, so no generic handler swallows it.
struct Halt {
  // `instruction` when no instruction of a cycle failed.
  static constexpr std::int16_t kNoInstruction = -1;

  int exit_code;
  bool runtime_error = false;
  // The pool had no cell left: a front end can tell it from other failures.
  bool out_of_memory = false;
  // Of those, the pool itself could not be had: a larger one would not help.
  bool no_pool = false;
  Failure kind = Failure::other;
  // The opcode (instructions/opcode.h) of the instruction whose cycle
  // failed; kNoInstruction for a failure at a fetch or outside the cycle.
  // The machine leaves its registers as they were when that cycle began.
  std::int16_t instruction = kNoInstruction;
  // What failed, as the failure's own line ("[car] arg not _pair! 1",
  // "Runtime error 202: stack overflow"); empty for a quiet end.
  FailureLine line{};

  std::string_view message() const { return line.text(); }
};

// Writes `line` and a line end to the console, then ends the run with code 0;
// the Halt carries the kind and the line.
[[noreturn]] void fatal(Failure kind, std::string_view line,
                        std::int16_t instruction = Halt::kNoInstruction);
// The same, for a failure named by its line alone (Failure::other).
[[noreturn]] void fatal(std::string_view line);

// Whether fatal writes its line to the console (the default). A front end
// that reports failures itself, from the Halt, turns it off while its
// console is captured, so that the captured text holds only what else the
// library wrote.
void set_failures_on_console(bool on);

// Run-time error numbers of the platform's error report.
enum class RuntimeError : int {
  file_not_found = 2,
  path_not_found = 3,
  too_many_open_files = 4,
  file_access_denied = 5,
  disk_read_error = 100,
  disk_write_error = 101,
  stack_overflow = 202,
  heap_overflow = 203,
};

// Flushes the console, writes "Runtime error N: text" on a line of its own
// on standard output, and ends the run with exit code N.
// `instruction` is the opcode of the instruction that failed, when one did.
[[noreturn]] void runtime_error(
    RuntimeError error, std::int16_t instruction = Halt::kNoInstruction);

// Writes the report of `error` as runtime_error does and returns its number,
// without throwing or allocating: for the entry point, when the host's
// memory is exhausted (std::bad_alloc).
int report_runtime_error(RuntimeError error) noexcept;

std::string_view runtime_error_text(RuntimeError error);

// SIGINT ends the process at once with 255 (the console's line ended).
// SIGTERM and SIGHUP write out what the console and standard output hold
// and end it with 128 + the signal. Each sets the terminal back as it was
// found and removes a temporary output file. SIGPIPE and SIGXFSZ are
// ignored, so that a broken pipe or a file over the size limit shows up as
// a failed write.
void install_signal_handlers();

// While one lives, a SIGTERM or SIGHUP waits: the handler runs its end when
// the deferral is over. Held around the writing of a stream's buffer, so
// that the handler never writes a block that is half written already.
class SignalsDeferred {
 public:
  SignalsDeferred();
  ~SignalsDeferred();
  SignalsDeferred(const SignalsDeferred&) = delete;
  SignalsDeferred& operator=(const SignalsDeferred&) = delete;
};

// The temporary file of an output file being written: a signal that ends
// the process removes it, so the old file stays as it was and nothing is
// left behind. `path` is copied; an empty path forgets it.
void set_temporary_file(std::string_view path);

}  // namespace secdr
