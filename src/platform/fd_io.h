// Writing to a file descriptor until all is written.
#pragma once

#include <string_view>

namespace secdr {

// Writes all of `data` to `fd`, retrying interrupted and partial writes.
// False when a write fails.
bool write_all(int fd, std::string_view data);

}  // namespace secdr
