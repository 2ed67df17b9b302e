// The break key during a session: Ctrl-C asks the current run (or the
// current line) to end, and never ends the process.
#pragma once

#include <cstdint>

namespace secdr::session {

// SIGINT sets a flag that take_interrupt() reads; a read from a terminal
// that the signal interrupts returns. SIGTERM and SIGHUP put the terminal's
// settings back and end the process by the signal. SIGPIPE and SIGXFSZ are
// ignored, so a broken pipe or a file over the size limit is a failed
// write.
void install_interrupt_handler();
// True once per press of the break key since the last call.
bool take_interrupt();
// How many presses take_interrupt() has taken so far: a caller that hands
// work on (a file's items, each run on its own) tells by it whether the
// break key ended one of them.
std::uint64_t interrupts_taken();
// True when the break key was pressed and not yet taken.
bool interrupt_pending();

}  // namespace secdr::session
