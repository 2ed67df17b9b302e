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
};

// Flushes the console, writes "Runtime error N: text" on a line of its own
// on standard output, and ends the run with exit code N.
[[noreturn]] void runtime_error(RuntimeError error);

std::string_view runtime_error_text(RuntimeError error);

// SIGINT ends the process at once with 255 (the terminal set back as it was
// found, the console's line ended); SIGPIPE is ignored so that a
// broken pipe shows up as a failed write.
void install_signal_handlers();

}  // namespace secdr
