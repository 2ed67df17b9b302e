// How a message shows text that it did not make itself (a token of a
// source, a name read from a file): bounded, so that a message stays a
// line, and with every byte that could act on a terminal written visibly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace secdr {

// The characters of a token (a number, a name, a "#" syntax) a message
// shows; a longer one is cut there and ends with "...".
inline constexpr std::size_t kShownToken = 40;
// The characters of a name read from a file (a source file's or a
// procedure's, in a map file) that a message shows, blanks included.
inline constexpr std::size_t kShownName = 200;

// Whether a message shows byte `c` as it is: printable ASCII, the blank
// included.
constexpr bool shown_as_is(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

// "(code N)": how a message shows a byte that it does not show as it is.
std::string byte_code(unsigned char c);

// `message` with each run of more than kShownToken characters without a
// blank cut to its first kShownToken and "...", so that a message about a
// token of a million digits stays a line.
std::string shorten_tokens(std::string_view message);

// A name read from a file as a message shows it: each byte that is not
// shown as it is written as its byte_code, and the whole cut after
// kShownName characters with "...".
std::string shown_name(std::string_view name);

}  // namespace secdr
