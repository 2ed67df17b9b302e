// Reading inputs whole, buffered writers and the output file.
#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/fd_io.h"
#include "platform/process_end.h"

namespace secdr {

namespace {

// The name of the temporary output file while it exists; read by the
// interrupt handler, so it is a plain buffer.
char temporary_name[4096];

void set_temporary(const std::string& name) {
  if (name.size() >= sizeof temporary_name) return;
  std::memcpy(temporary_name, name.c_str(), name.size() + 1);
}

void clear_temporary() { temporary_name[0] = '\0'; }

extern "C" void remove_temporary_and_end(int signal_number) {
  if (temporary_name[0] != '\0') ::unlink(temporary_name);
  // The program then ends by the signal itself, as it would have unhandled.
  end_by_signal(signal_number);
}

}  // namespace

std::string file_error(std::string_view name, int error_number) {
  // An empty name is shown as the empty quotes it was typed as.
  std::string text(name.empty() ? "''" : name);
  text.append(": ").append(std::strerror(error_number));
  return text;
}

std::optional<std::string> read_descriptor(int fd, const std::string& name,
                                           std::string& error) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    error = file_error(name, S_ISDIR(info.st_mode) ? EISDIR : errno);
    return std::nullopt;
  }
  std::string text;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = file_error(name, errno);
      return std::nullopt;
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMaxInputBytes) {
      error = name + ": larger than 256 MiB";
      return std::nullopt;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

std::optional<std::string> read_file(const std::string& name,
                                     std::string& error) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = file_error(name, errno);
    return std::nullopt;
  }
  std::optional<std::string> text = read_descriptor(fd, name, error);
  ::close(fd);
  return text;
}

std::optional<std::string> read_input(const std::string& name,
                                      std::string& error) {
  if (name == kStandardInputName) {
    return read_descriptor(STDIN_FILENO, "standard input", error);
  }
  return read_file(name, error);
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

namespace {

bool write_in_place(const std::string& name, std::string_view text,
                    std::string& error) {
  const int fd =
      ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = file_error(name, errno);
    return false;
  }
  bool ok = write_all(fd, text);
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) error = file_error(name, saved != 0 ? saved : EIO);
  // Written: a later signal no longer ends the program (see below).
  if (ok) hold_ending_signals();
  return ok;
}

}  // namespace

bool write_file_whole(const std::string& name, std::string_view text,
                      std::string& error) {
  // A folder of that name would only be found at the rename.
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    error = file_error(name, EISDIR);
    return false;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A new file gets the usual mode; a file that is replaced keeps its own,
  // and its owner. A link is followed and the file it names replaced, so
  // the link stays. Anything but a regular file of one name (a device, a
  // FIFO, a terminal, a file with other names, the file a standard stream
  // is open on) is written where it is: a rename would put a plain file in
  // its place.
  std::string target = name;
  mode_t mode = 0666 & ~mask;
  const struct stat* owner = nullptr;
  if (::lstat(name.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      char* resolved = ::realpath(name.c_str(), nullptr);
      if (resolved == nullptr || ::stat(resolved, &info) != 0) {
        std::free(resolved);
        return write_in_place(name, text, error);
      }
      target = resolved;
      std::free(resolved);
    }
    if (!S_ISREG(info.st_mode) || info.st_nlink > 1 ||
        is_standard_stream(info)) {
      return write_in_place(name, text, error);
    }
    mode = info.st_mode & 07777;
    owner = &info;
  }
  std::string temporary = target + ".XXXXXX";
  // The ending signals are blocked while the name is recorded or cleared,
  // so a handler never sees it half written.
  const sigset_t interrupt = ending_signal_set();
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &interrupt, &previous);
  const int fd = ::mkstemp(temporary.data());
  if (fd >= 0) set_temporary(temporary);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  // A folder that takes no new file may still hold a file that can be
  // written: then it is written in place, or fails with its own reason.
  if (fd < 0) return write_in_place(name, text, error);
  // mkstemp makes the file private and ours; the result gets the mode and
  // owner worked out above.
  struct stat made {};
  bool ok = ::fchmod(fd, mode) == 0 && ::fstat(fd, &made) == 0;
  if (ok && owner != nullptr &&
      (made.st_uid != owner->st_uid || made.st_gid != owner->st_gid) &&
      ::fchown(fd, owner->st_uid, owner->st_gid) != 0) {
    // Only the owner's own copy would keep the owner: write it in place.
    ::unlink(temporary.c_str());
    ::close(fd);
    sigprocmask(SIG_BLOCK, &interrupt, &previous);
    clear_temporary();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return write_in_place(name, text, error);
  }
  ok = ok && write_all(fd, text);
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  // From the rename on the ending signals wait; once the file is in place
  // they stay blocked, so that no handler ends the program as if the file
  // had not been written.
  sigprocmask(SIG_BLOCK, &interrupt, &previous);
  if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    error = file_error(name, saved != 0 ? saved : EIO);
  }
  clear_temporary();
  if (!ok) sigprocmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

const char* pending_temporary() { return temporary_name; }

void remove_temporary_on_ending_signals() {
  handle_ending_signals(remove_temporary_and_end);
}

}  // namespace secdr
