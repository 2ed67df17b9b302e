// Descriptor-level writes shared by the streams and the output files.
#include "platform/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace secdr {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace secdr
