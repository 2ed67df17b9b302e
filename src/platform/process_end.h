// What a signal handler needs to end the process cleanly: the signals that
// end a program, the terminal's settings put back as the program found
// them, and the end by the signal itself. Everything but the setting up is
// async-signal-safe.
#pragma once

#include <csignal>

namespace secdr {

// The signals that end a program: Ctrl-C, a hang-up, a request to end.
inline constexpr int kEndingSignals[] = {SIGINT, SIGHUP, SIGTERM};

// The set of those signals, as sigprocmask takes it.
sigset_t ending_signal_set();

// Makes `handler` the handler of each ending signal, run with all of them
// (and `also_blocked`, when not 0) blocked, and without restarting the call
// it interrupts.
void handle_ending_signals(void (*handler)(int), int also_blocked = 0);

// Keeps the settings of the terminal that standard input is, if it is one,
// for restore_terminal_settings. Called once, before any line editor has
// changed them.
void save_terminal_settings();

// Puts the kept settings back (nothing when none were kept). SIGTTOU is
// blocked first and stays blocked, since a process in the background
// (Ctrl-Z, bg) would otherwise be stopped in the middle of its end.
void restore_terminal_settings();

// Ignores SIGPIPE and SIGXFSZ: a closed pipe and a file over the size limit
// (`ulimit -f`) are then a failed write (EPIPE, EFBIG), which each program
// reports with its own status, instead of an end by the signal.
void ignore_write_signals();

// Blocks the ending signals for the rest of the process: called once an
// output file is in place, so that the program finishes as it would have
// without a signal that comes later (one that comes is dropped at the end).
void hold_ending_signals();

// Ends the process by `signal_number` with its default action, as if it
// had not been handled, so the parent sees the signal.
[[noreturn]] void end_by_signal(int signal_number);

}  // namespace secdr
