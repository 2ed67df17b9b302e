// Opening, reading and writing text files, with failures mapped to the
// run-time error numbers.
#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fd_io.h"
#include "platform/streams.h"

namespace secdr {

namespace {

// True when the folder part of `name` exists and is a folder.
bool parent_exists(const std::string& name) {
  const auto slash = name.rfind('/');
  if (slash == std::string::npos) return true;
  const std::string parent = slash == 0 ? "/" : name.substr(0, slash);
  struct stat info {};
  return ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

RuntimeError open_error(int error_number, const std::string& name) {
  switch (error_number) {
    case ENOENT:
      return parent_exists(name) ? RuntimeError::file_not_found
                                 : RuntimeError::path_not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return RuntimeError::path_not_found;
    case EMFILE:
    case ENFILE:
      return RuntimeError::too_many_open_files;
    default:
      return RuntimeError::file_access_denied;
  }
}

InputFile::InputFile(const std::string& name) {
  fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) runtime_error(open_error(errno, name));
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    runtime_error(RuntimeError::file_access_denied);
  }
}

InputFile InputFile::from_text(std::string text) {
  InputFile file;
  file.buffer_ = std::move(text);
  return file;
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(other.fd_),
      buffer_(std::move(other.buffer_)),
      pos_(other.pos_),
      ended_(other.ended_) {
  other.fd_ = -1;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::fill() {
  if (fd_ < 0 || ended_) return false;
  // A page at a time: the resize fills the buffer before each read.
  buffer_.resize(1 << 12);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) runtime_error(RuntimeError::disk_read_error);
    buffer_.resize(static_cast<std::size_t>(n));
    pos_ = 0;
    if (n == 0) ended_ = true;
    return n > 0;
  }
}

ResultFile::ResultFile() : out_(&streams().out()) {}

ResultFile::ResultFile(const std::string& name) {
  struct stat info {};
  if (::lstat(name.c_str(), &info) != 0) {
    // No such name: a new file, with the mode that creating it would give.
    // Any other failure is left to the open, which reports it.
    const bool missing = errno == ENOENT;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (!missing || !open_temporary(name, 0666 & ~mask, nullptr)) {
      open_in_place(name);
    }
    return;
  }
  std::string target = name;
  if (S_ISLNK(info.st_mode)) {
    // The file that the link names is replaced; the link stays.
    char* resolved = ::realpath(name.c_str(), nullptr);
    if (resolved == nullptr) {
      open_in_place(name);
      return;
    }
    target = resolved;
    std::free(resolved);
    if (::stat(target.c_str(), &info) != 0) {
      open_in_place(name);
      return;
    }
  }
  if (!S_ISREG(info.st_mode) || info.st_nlink > 1 || is_standard_stream(info)) {
    open_in_place(name);
    return;
  }
  // Whether the file may be written is decided as for writing it in place:
  // opening it changes nothing and gives the same errors.
  const int probe = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
  if (probe < 0) runtime_error(open_error(errno, name));
  ::close(probe);
  if (!open_temporary(target, info.st_mode & 07777, &info)) {
    open_in_place(name);
  }
}

void ResultFile::open_in_place(const std::string& name) {
  fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) runtime_error(open_error(errno, name));
}

// Makes the temporary file beside `target`, with `mode` and, when `owner`
// is given, its owner and group. False when any of it cannot be done.
bool ResultFile::open_temporary(const std::string& target, unsigned mode,
                                const struct stat* owner) {
  const auto slash = target.rfind('/');
  std::string path =
      slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  path += ".secdr-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return false;
  struct stat made {};
  bool ok =
      ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && ::fstat(fd, &made) == 0;
  if (ok && owner != nullptr &&
      (made.st_uid != owner->st_uid || made.st_gid != owner->st_gid)) {
    ok = ::fchown(fd, owner->st_uid, owner->st_gid) == 0;
  }
  if (!ok) {
    ::unlink(path.c_str());
    ::close(fd);
    return false;
  }
  fd_ = fd;
  temporary_ = std::move(path);
  target_ = target;
  set_temporary_file(temporary_);
  return true;
}

ResultFile::~ResultFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    set_temporary_file("");
  }
}

void ResultFile::give_up() {
  buffer_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    set_temporary_file("");
    temporary_.clear();
  }
  runtime_error(RuntimeError::disk_write_error);
}

void ResultFile::write(std::string_view text) {
  if (out_ != nullptr) {
    out_->write(text);
  } else {
    buffer_.append(text);
    if (buffer_.size() >= kFlushThreshold) spill();
  }
}

void ResultFile::write(char c) {
  if (out_ != nullptr) {
    out_->write(c);
  } else {
    buffer_.push_back(c);
    if (buffer_.size() >= kFlushThreshold) spill();
  }
}

void ResultFile::spill() {
  const bool written = write_all(fd_, buffer_);
  buffer_.clear();
  if (!written) give_up();
}

void ResultFile::close() {
  if (out_ != nullptr) {
    out_->flush();
    return;
  }
  if (fd_ < 0) return;
  if (!write_all(fd_, buffer_)) give_up();
  buffer_.clear();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) give_up();
  if (temporary_.empty()) return;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) give_up();
  set_temporary_file("");
  temporary_.clear();
}

}  // namespace secdr
