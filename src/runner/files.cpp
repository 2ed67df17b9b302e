// Reading inputs whole, buffered writers and the output file.
#include "runner/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/fd_io.h"

namespace secdr::runner {

namespace {

// The name of the temporary output file while it exists; read by the
// interrupt handler, so it is a plain buffer.
char temporary_name[4096];

void set_temporary(const std::string& name) {
  if (name.size() >= sizeof temporary_name) return;
  std::memcpy(temporary_name, name.c_str(), name.size() + 1);
}

void clear_temporary() { temporary_name[0] = '\0'; }

}  // namespace

std::string file_error(std::string_view name, int error_number) {
  std::string text(name);
  text.append(": ").append(std::strerror(error_number));
  return text;
}

std::optional<std::string> read_file(const std::string& name,
                                     std::string& error) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = file_error(name, errno);
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    error = file_error(name, S_ISDIR(info.st_mode) ? EISDIR : errno);
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = file_error(name, errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMaxInputBytes) {
      error = name + ": larger than 256 MiB";
      ::close(fd);
      return std::nullopt;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

Writer::~Writer() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

bool Writer::create(const std::string& name, std::string& error) {
  name_ = name;
  fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error = file_error(name, errno);
    return false;
  }
  owned_ = true;
  return true;
}

bool Writer::flush() {
  if (buffer_.empty() || error_ != 0) {
    buffer_.clear();
    return error_ == 0;
  }
  if (!write_all(fd_, buffer_)) error_ = errno != 0 ? errno : EIO;
  buffer_.clear();
  return error_ == 0;
}

bool write_file_whole(const std::string& name, std::string_view text,
                      std::string& error) {
  // A folder of that name would only be found at the rename.
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    error = file_error(name, EISDIR);
    return false;
  }
  std::string temporary = name + ".XXXXXX";
  // Block the interrupt while the name is being recorded, so the handler
  // never sees it half written.
  sigset_t interrupt, previous;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, &previous);
  const int fd = ::mkstemp(temporary.data());
  if (fd >= 0) set_temporary(temporary);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) {
    error = file_error(name, errno);
    return false;
  }
  // mkstemp makes the file private; the result gets the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  bool ok = ::fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, text);
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(temporary.c_str(), name.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    error = file_error(name, saved != 0 ? saved : EIO);
  }
  sigprocmask(SIG_BLOCK, &interrupt, &previous);
  clear_temporary();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

const char* pending_temporary() { return temporary_name; }

}  // namespace secdr::runner
