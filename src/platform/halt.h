// How a run ends: every fatal path throws a Halt, and only the program's
// entry point (and the test and fuzz harnesses) turn it into a process exit.
#pragma once

#include <string_view>

namespace secdr {

// Not derived from std::exception, so no generic handler swallows it.
struct Halt {
  int exit_code;
  bool runtime_error = false;
  // The pool had no cell left: a front end can tell it from other failures.
  bool out_of_memory = false;
};

// Writes `line` and a line end to the console, then ends the run with code 0.
[[noreturn]] void fatal(std::string_view line);
// The same, for the lines that say the pool has no cell left.
[[noreturn]] void fatal_out_of_memory(std::string_view line);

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
[[noreturn]] void runtime_error(RuntimeError error);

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
