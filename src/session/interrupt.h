// The break key during a session: Ctrl-C asks the current run (or the
// current line) to end, and never ends the process.
#pragma once

namespace secdr::session {

// SIGINT sets a flag that interrupted_now() reads; a read from a terminal
// that the signal interrupts returns. SIGPIPE is ignored, so a broken pipe
// is a failed write.
void install_interrupt_handler();
// True once per press of the break key since the last call.
bool take_interrupt();
// True when the break key was pressed and not yet taken.
bool interrupt_pending();

}  // namespace secdr::session
