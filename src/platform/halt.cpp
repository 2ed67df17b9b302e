// Ending a run: the fatal-condition rule, the run-time error report and the
// process-level signal dispositions.
#include "platform/halt.h"

#include <limits.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>

#include "platform/process_end.h"
#include "platform/streams.h"

namespace secdr {

namespace {

bool failures_on_console = true;

}  // namespace

void FailureLine::set(std::string_view line) {
  while (!line.empty() && line.front() == '\n') line.remove_prefix(1);
  size_ = static_cast<std::uint16_t>(line.copy(text_, kCapacity));
}

void set_failures_on_console(bool on) { failures_on_console = on; }

void fatal(Failure kind, std::string_view line, std::int16_t instruction) {
  if (failures_on_console) {
    Console& console = streams().console();
    console.write(line);
    console.write('\n');
  }
  Halt halt{0,    false,      out_of_cells(kind), kind == Failure::no_pool,
            kind, instruction};
  halt.line.set(line);
  throw halt;
}

void fatal(std::string_view line) { fatal(Failure::other, line); }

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
    case RuntimeError::heap_overflow:
      return "heap overflow";
  }
  return "unknown error";
}

namespace {

// "Runtime error N: text" and its line end, built in place: the report must
// be written when no memory is left.
struct Report {
  char text[64];
  std::size_t size = 0;

  explicit Report(RuntimeError error) {
    for (const char c : std::string_view("Runtime error ")) text[size++] = c;
    char digits[8];
    std::size_t count = 0;
    for (int n = static_cast<int>(error); n > 0 || count == 0; n /= 10) {
      digits[count++] = static_cast<char>('0' + n % 10);
    }
    while (count > 0) text[size++] = digits[--count];
    text[size++] = ':';
    text[size++] = ' ';
    for (const char c : runtime_error_text(error)) text[size++] = c;
    text[size++] = '\n';
  }
  std::string_view line() const { return std::string_view(text, size - 1); }
};

}  // namespace

int report_runtime_error(RuntimeError error) noexcept {
  const Report report(error);
  streams().write_runtime_report(std::string_view(report.text, report.size));
  return static_cast<int>(error);
}

void runtime_error(RuntimeError error, std::int16_t instruction) {
  Halt halt{report_runtime_error(error), true};
  halt.kind = Failure::runtime_error;
  halt.instruction = instruction;
  halt.line.set(Report(error).line());
  throw halt;
}

namespace {

// Signal state, shared with the handlers: plain flags and fixed buffers.
volatile std::sig_atomic_t deferring = 0;
volatile std::sig_atomic_t deferred_signal = 0;
volatile std::sig_atomic_t ending_signal = 0;
volatile std::sig_atomic_t has_temporary = 0;
char temporary_path[PATH_MAX + 1];

bool console_is_terminal = false;

// How long a handler's last writes may take before the process ends
// without them (a console that nobody reads would block them forever).
constexpr unsigned kLastWritesSeconds = 2;

// Every end on a signal below sets the terminal back as it was found (the
// line editor may have changed its settings) and removes the temporary
// output file, with async-signal-safe calls only.
void remove_temporary() {
  if (has_temporary != 0) ::unlink(temporary_path);
}

[[noreturn]] void end_on_signal(int signal_number) {
  ending_signal = signal_number;
  restore_terminal_settings();
  remove_temporary();
  alarm(kLastWritesSeconds);
  write_streams_at_signal();
  _exit(128 + signal_number);
}

extern "C" void on_break_key(int) {
  restore_terminal_settings();
  remove_temporary();
  // The cursor stands after "^C" on the console's line: end it, so that
  // the shell's prompt starts a line of its own.
  if (console_is_terminal) {
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, "\n", 1);
  }
  _exit(255);
}

extern "C" void on_termination(int signal_number) {
  if (deferring != 0) {
    deferred_signal = signal_number;
    ending_signal = signal_number;
    alarm(kLastWritesSeconds);
    return;
  }
  end_on_signal(signal_number);
}

// The last writes took too long: end with the status of the signal that
// started them.
extern "C" void on_last_writes_timeout(int) {
  restore_terminal_settings();
  remove_temporary();
  _exit(128 + ending_signal);
}

void handle(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  sigaddset(&action.sa_mask, SIGINT);
  // No SA_RESTART: a write that a deferred signal interrupts returns, so
  // the deferral ends soon.
  action.sa_flags = 0;
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

SignalsDeferred::SignalsDeferred() { deferring = 1; }

SignalsDeferred::~SignalsDeferred() {
  deferring = 0;
  if (deferred_signal != 0) end_on_signal(deferred_signal);
}

void set_temporary_file(std::string_view path) {
  has_temporary = 0;
  if (path.empty() || path.size() > PATH_MAX) return;
  path.copy(temporary_path, path.size());
  temporary_path[path.size()] = '\0';
  has_temporary = 1;
}

void install_signal_handlers() {
  save_terminal_settings();
  console_is_terminal = isatty(STDERR_FILENO) != 0;
  streams();  // the handlers write out the streams, so they exist first
  handle(SIGINT, on_break_key);
  handle(SIGTERM, on_termination);
  handle(SIGHUP, on_termination);
  handle(SIGALRM, on_last_writes_timeout);
  ignore_write_signals();
}

}  // namespace secdr
