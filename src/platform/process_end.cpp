// The ending signals' handlers, the terminal's settings kept for the end on
// a signal, and that end.
#include "platform/process_end.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>

namespace secdr {

namespace {

struct termios saved_terminal;
volatile std::sig_atomic_t terminal_saved = 0;

}  // namespace

sigset_t ending_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kEndingSignals) sigaddset(&set, signal_number);
  return set;
}

void handle_ending_signals(void (*handler)(int), int also_blocked) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = ending_signal_set();
  if (also_blocked != 0) sigaddset(&action.sa_mask, also_blocked);
  action.sa_flags = 0;
  for (const int signal_number : kEndingSignals)
    sigaction(signal_number, &action, nullptr);
}

void save_terminal_settings() {
  terminal_saved = tcgetattr(STDIN_FILENO, &saved_terminal) == 0 ? 1 : 0;
}

void restore_terminal_settings() {
  sigset_t stop_on_output;
  sigemptyset(&stop_on_output);
  sigaddset(&stop_on_output, SIGTTOU);
  sigprocmask(SIG_BLOCK, &stop_on_output, nullptr);
  if (terminal_saved != 0) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
}

void ignore_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void hold_ending_signals() {
  const sigset_t set = ending_signal_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void end_by_signal(int signal_number) {
  ::signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal_number);
  // A signal whose default action does not end the process: end anyway.
  _exit(128 + signal_number);
}

}  // namespace secdr
