// What a signal handler needs to end the process cleanly: the terminal's
// settings put back as the program found them, and the end by the signal
// itself. Everything here is async-signal-safe but the saving.
#pragma once

namespace secdr {

// Keeps the settings of the terminal that standard input is, if it is one,
// for restore_terminal_settings. Called once, before any line editor has
// changed them.
void save_terminal_settings();

// Puts the kept settings back (nothing when none were kept). SIGTTOU is
// blocked first and stays blocked, since a process in the background
// (Ctrl-Z, bg) would otherwise be stopped in the middle of its end.
void restore_terminal_settings();

// Ends the process by `signal_number` with its default action, as if it
// had not been handled, so the parent sees the signal.
[[noreturn]] void end_by_signal(int signal_number);

}  // namespace secdr
