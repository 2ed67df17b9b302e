// The session's signal handlers: SIGINT only sets a flag; SIGTERM and
// SIGHUP end the session with the terminal as it was found, and with no
// temporary file of a page or history left behind.
#include "session/interrupt.h"

#include <csignal>
#include <cstdint>

#include "platform/process_end.h"
#include "platform/whole_file.h"

namespace secdr::session {

namespace {

volatile std::sig_atomic_t interrupted = 0;
std::uint64_t taken = 0;

extern "C" void on_session_break_key(int) { interrupted = 1; }

// The line editor turns the terminal's echo and line handling off while it
// reads: ended there, the session would leave the terminal so.
extern "C" void on_session_end(int signal_number) {
  restore_terminal_settings();
  remove_pending_temporaries();
  end_by_signal(signal_number);
}

}  // namespace

void install_interrupt_handler() {
  save_terminal_settings();
  handle_ending_signals(on_session_end);
  // SIGINT only sets the flag. No SA_RESTART: a read waiting at the prompt
  // returns with EINTR.
  struct sigaction action {};
  action.sa_handler = on_session_break_key;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  ignore_write_signals();
}

bool take_interrupt() {
  if (interrupted == 0) return false;
  interrupted = 0;
  ++taken;
  return true;
}

std::uint64_t interrupts_taken() { return taken; }

bool interrupt_pending() { return interrupted != 0; }

}  // namespace secdr::session
