// Descriptor-level writes shared by the streams and the output files, the
// wait for a line at a terminal, and the files of the standard streams.
#include "platform/fd_io.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace secdr {

bool write_all(int fd, std::string_view data, std::size_t* written) {
  const std::size_t size = data.size();
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written != nullptr) *written = size - data.size();
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (written != nullptr) *written = size;
  return true;
}

bool wait_for_input(int fd, bool (*interrupted)()) {
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  for (;;) {
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    int ready = 0;
    if (!interrupted()) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(fd, &readable);
      ready = pselect(fd + 1, &readable, nullptr, nullptr, nullptr, &previous);
    }
    const int wait_error = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (interrupted()) return false;
    // Another signal: wait again. Any other failure of the wait is met
    // again by the read that follows.
    if (ready < 0 && wait_error == EINTR) continue;
    return true;
  }
}

bool is_standard_stream(const struct stat& info) {
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat stream {};
    if (::fstat(fd, &stream) == 0 && stream.st_dev == info.st_dev &&
        stream.st_ino == info.st_ino) {
      return true;
    }
  }
  return false;
}

void hold_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, the ones below being open.
    const int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) ::close(held);
  }
}

}  // namespace secdr
