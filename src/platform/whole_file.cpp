// Reading inputs whole, buffered writers and the output files.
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

// The names of the temporary output files while they exist (a page being
// written through a run and a result file written at its end); read by the
// interrupt handler, so they are plain buffers.
constexpr int kTemporarySlots = 4;
char temporary_names[kTemporarySlots][4096];

// Records `name` in a free slot; the slot, or -1 when none is free or the
// name is too long to record.
int set_temporary(const std::string& name) {
  if (name.size() >= sizeof temporary_names[0]) return -1;
  for (int k = 0; k < kTemporarySlots; ++k) {
    if (temporary_names[k][0] != '\0') continue;
    std::memcpy(temporary_names[k], name.c_str(), name.size() + 1);
    return k;
  }
  return -1;
}

void clear_temporary(int slot) {
  if (slot >= 0) temporary_names[slot][0] = '\0';
}

extern "C" void remove_temporary_and_end(int signal_number) {
  remove_pending_temporaries();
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

namespace {

// fstat; the WebAssembly runtime under Node.js cannot stat its standard
// input, which is never a folder: it reads as a pipe there.
bool stat_descriptor(int fd, struct stat& info) {
#ifdef __EMSCRIPTEN__
  if (fd == STDIN_FILENO) {
    info.st_mode = S_IFIFO;
    return true;
  }
#endif
  return ::fstat(fd, &info) == 0;
}

}  // namespace

std::optional<std::string> read_descriptor(int fd, const std::string& name,
                                           std::string& error) {
  struct stat info {};
  if (!stat_descriptor(fd, info) || S_ISDIR(info.st_mode)) {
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

void Writer::write_through(std::string_view text) {
  if (error_ != 0) return;
  if (!write_all(fd_, text)) error_ = errno != 0 ? errno : EIO;
}

bool Writer::write_now(std::string_view text) {
  if (!flush()) return false;
  if (!write_all(fd_, text)) error_ = errno != 0 ? errno : EIO;
  return error_ == 0;
}

FileReplacement::~FileReplacement() { abandon(); }

bool FileReplacement::open(const std::string& name, std::string& error) {
  abandon();
  name_ = name;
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
  target_ = name;
  mode_t mode = 0666 & ~mask;
  const struct stat* owner = nullptr;
  if (::lstat(name.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      char* resolved = ::realpath(name.c_str(), nullptr);
      if (resolved == nullptr || ::stat(resolved, &info) != 0) {
        std::free(resolved);
        return open_in_place(error);
      }
      target_ = resolved;
      std::free(resolved);
    }
    if (!S_ISREG(info.st_mode) || info.st_nlink > 1 ||
        is_standard_stream(info)) {
      return open_in_place(error);
    }
    mode = info.st_mode & 07777;
    owner = &info;
  }
  std::string temporary = target_ + ".XXXXXX";
  // The ending signals are blocked while the name is recorded or cleared,
  // so a handler never sees it half written.
  const sigset_t interrupt = ending_signal_set();
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &interrupt, &previous);
  const int fd = ::mkstemp(temporary.data());
  if (fd >= 0) slot_ = set_temporary(temporary);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  // A folder that takes no new file may still hold a file that can be
  // written: then it is written in place, or fails with its own reason.
  if (fd < 0) return open_in_place(error);
  fd_ = fd;
  temporary_ = std::move(temporary);
  // mkstemp makes the file private and ours; the result gets the mode and
  // owner worked out above.
  struct stat made {};
  const bool ok = ::fchmod(fd, mode) == 0 && ::fstat(fd, &made) == 0;
  if (ok && owner != nullptr &&
      (made.st_uid != owner->st_uid || made.st_gid != owner->st_gid) &&
      ::fchown(fd, owner->st_uid, owner->st_gid) != 0) {
    // Only the owner's own copy would keep the owner: write it in place.
    abandon();
    return open_in_place(error);
  }
  const int failed = ok ? 0 : (errno != 0 ? errno : EIO);
  out_.emplace(fd_, name_);
  // A file whose mode cannot be set fails at the commit, as a failed write.
  if (failed != 0) out_->fail(failed);
  return true;
}

bool FileReplacement::open_in_place(std::string& error) {
  fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error = file_error(name_, errno);
    return false;
  }
  out_.emplace(fd_, name_);
  return true;
}

void FileReplacement::write(std::string_view text) {
  if (out_) out_->write(text);
}

void FileReplacement::write(char c) {
  if (out_) out_->write(c);
}

void FileReplacement::close() {
  if (out_) out_->flush();
}

bool FileReplacement::failed() const { return out_ && out_->failed(); }

bool FileReplacement::commit(std::string& error) {
  if (!out_) {
    error = file_error(name_, EBADF);
    return false;
  }
  bool ok = out_->flush();
  int saved = ok ? 0 : out_->error_number();
  out_.reset();
  if (::close(fd_) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  fd_ = -1;
  const sigset_t interrupt = ending_signal_set();
  sigset_t previous;
  // From the rename on the ending signals wait; once the file is in place
  // they stay blocked, so that no handler ends the program as if the file
  // had not been written.
  sigprocmask(SIG_BLOCK, &interrupt, &previous);
  if (!temporary_.empty()) {
    if (ok && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
      ok = false;
      saved = errno;
    }
    if (!ok) ::unlink(temporary_.c_str());
    clear_temporary(slot_);
    slot_ = -1;
    temporary_.clear();
  }
  if (!ok) {
    error = file_error(name_, saved != 0 ? saved : EIO);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
  }
  return ok;
}

void FileReplacement::abandon() {
  out_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (temporary_.empty()) return;
  const sigset_t interrupt = ending_signal_set();
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &interrupt, &previous);
  ::unlink(temporary_.c_str());
  clear_temporary(slot_);
  slot_ = -1;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  temporary_.clear();
}

bool write_file_whole(const std::string& name, std::string_view text,
                      std::string& error) {
  FileReplacement file;
  if (!file.open(name, error)) return false;
  file.write(text);
  return file.commit(error);
}

void remove_pending_temporaries() {
  for (char* name : temporary_names) {
    if (name[0] != '\0') ::unlink(name);
  }
}

void remove_temporary_on_ending_signals() {
  handle_ending_signals(remove_temporary_and_end);
}

}  // namespace secdr
