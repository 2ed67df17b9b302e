// Opening, reading and writing text files, with failures mapped to the
// run-time error numbers.
#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) runtime_error(open_error(errno, name));
}

ResultFile::~ResultFile() {
  if (fd_ >= 0) ::close(fd_);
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
  if (!written) runtime_error(RuntimeError::disk_write_error);
}

void ResultFile::close() {
  if (out_ != nullptr) {
    out_->flush();
    return;
  }
  if (fd_ < 0) return;
  const bool written = write_all(fd_, buffer_);
  buffer_.clear();
  const int fd = fd_;
  fd_ = -1;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) runtime_error(RuntimeError::disk_write_error);
}

}  // namespace secdr
