// Two small console routines: a label centred in a line of dashes, and the
// test whether a typed name holds anything.
#pragma once

#include <string_view>

namespace secdr {

inline constexpr int kLineWidth = 79;

// Writes `text` centred in a line of 79 dashes; an odd extra dash goes right.
void writecentered(std::string_view text);

// True when some character of `text` is not a space.
bool nonblank(std::string_view text);

}  // namespace secdr
