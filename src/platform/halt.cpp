// Ending a run: the fatal-condition rule, the run-time error report and the
// process-level signal dispositions.
#include "platform/halt.h"

#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/streams.h"

namespace secdr {

void fatal(std::string_view line) {
  Console& console = streams().console();
  console.write(line);
  console.write('\n');
  throw Halt{0};
}

void fatal_out_of_memory(std::string_view line) {
  Console& console = streams().console();
  console.write(line);
  console.write('\n');
  throw Halt{0, false, true};
}

std::string_view runtime_error_text(RuntimeError error) {
  switch (error) {
    case RuntimeError::file_not_found:
      return "file not found";
    case RuntimeError::path_not_found:
      return "path not found";
    case RuntimeError::too_many_open_files:
      return "too many open files";
    case RuntimeError::file_access_denied:
      return "file access denied";
    case RuntimeError::disk_read_error:
      return "disk read error";
    case RuntimeError::disk_write_error:
      return "disk write error";
    case RuntimeError::stack_overflow:
      return "stack overflow";
  }
  return "unknown error";
}

void runtime_error(RuntimeError error) {
  const int number = static_cast<int>(error);
  std::string report = "Runtime error " + std::to_string(number) + ": ";
  report += runtime_error_text(error);
  report += '\n';
  streams().write_runtime_report(report);
  throw Halt{number, true};
}

namespace {
extern "C" void on_break_key(int) { _exit(255); }
}  // namespace

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = on_break_key;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace secdr
