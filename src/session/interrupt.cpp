// The session's SIGINT handler: it only sets a flag.
#include "session/interrupt.h"

#include <csignal>

namespace secdr::session {

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_session_break_key(int) { interrupted = 1; }

}  // namespace

void install_interrupt_handler() {
  struct sigaction action {};
  action.sa_handler = on_session_break_key;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read waiting at the prompt returns with EINTR.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

bool take_interrupt() {
  if (interrupted == 0) return false;
  interrupted = 0;
  return true;
}

bool interrupt_pending() { return interrupted != 0; }

}  // namespace secdr::session
