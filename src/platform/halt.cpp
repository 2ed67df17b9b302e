// Ending a run: the fatal-condition rule, the run-time error report and the
// process-level signal dispositions.
#include "platform/halt.h"

#include <termios.h>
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

// The terminal's settings as the program found them, put back by the break
// key in case the line editor had changed them.
struct termios saved_terminal;
bool terminal_saved = false;
bool console_is_terminal = false;

extern "C" void on_break_key(int) {
  if (terminal_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  // The cursor stands after "^C" on the console's line: end it, so that
  // the shell's prompt starts a line of its own.
  if (console_is_terminal) {
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, "\n", 1);
  }
  _exit(255);
}

}  // namespace

void install_signal_handlers() {
  terminal_saved = tcgetattr(STDIN_FILENO, &saved_terminal) == 0;
  console_is_terminal = isatty(STDERR_FILENO) != 0;
  struct sigaction action {};
  action.sa_handler = on_break_key;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace secdr
