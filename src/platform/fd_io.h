// Writing to a file descriptor until all is written, waiting for input
// that the break key may cut short, and telling and holding the standard
// streams' descriptors.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string_view>

namespace secdr {

// Writes all of `data` to `fd`, retrying interrupted and partial writes.
// False when a write fails; `written`, when given, is set to the bytes that
// were written either way.
bool write_all(int fd, std::string_view data, std::size_t* written = nullptr);

// Waits until `fd` has input (or an error or end that a read will meet);
// false when `interrupted` says the break key was pressed first. The
// front end's SIGINT handler sets what `interrupted` reads and must not
// restart calls. SIGINT stays blocked from the look at the flag until the
// wait unblocks it, so a press that comes just before the wait (after a
// prompt is shown) ends the wait instead of being missed while a read
// blocks on a line that the terminal has already thrown away.
bool wait_for_input(int fd, bool (*interrupted)());

// True when `info` is the file that standard input, output or error is open
// on (a name such as /dev/stdout, or the file that output is redirected
// to): such a file is written in place, since replacing it would leave the
// stream writing to a file without a name.
bool is_standard_stream(const struct stat& info);

// Occupies each of standard input, output and error that was closed at the
// start with a descriptor on which its reads or writes fail as they did
// (/dev/null opened the other way round), so that no file the program
// opens later takes its number and gets the stream's text.
void hold_closed_standard_streams();

}  // namespace secdr
