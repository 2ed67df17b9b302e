// The history file: one line per edited line, appended as each is read.
#include "session/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/fd_io.h"
#include "platform/streams.h"
#include "platform/whole_file.h"

namespace secdr::session {

namespace {

// Makes every missing folder of `path` up to its last '/', private to the
// user. False with errno set when one cannot be made.
bool make_folders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

std::string History::default_path() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/')
    return std::string(state) + "/secdr/lisp_history";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return "";
  return std::string(home) + "/.local/state/secdr/lisp_history";
}

void History::fail(const std::string& reason) {
  if (!broken_) {
    streams().console().write("secdr-lisp: the history is not kept: " + reason +
                              "\n");
  }
  broken_ = true;
}

// The file is opened without following a symbolic link at its path: a
// link would send the lines typed, which may hold anything, to whatever
// file it names, kept with that file's mode. A link is refused rather than
// written through when it names a private file of the user's own, since
// telling so would take a second look at the path, which can change
// between that look and the open; refused, the first look is the open
// itself. The file opened must be a regular file of the user's own, and is
// made private (its group's and others' bits cleared) if it is not.
int History::open_file(int flags) {
  const int fd =
      ::open(path_.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error_number = errno;
    struct stat info {};
    if (error_number == ELOOP && ::lstat(path_.c_str(), &info) == 0 &&
        S_ISLNK(info.st_mode)) {
      fail(path_ + " is a symbolic link");
    } else if (error_number != ENOENT || (flags & O_CREAT) != 0) {
      fail(file_error(path_, error_number));
    }
    return -1;
  }
  struct stat info {};
  std::string refused;
  if (::fstat(fd, &info) != 0) {
    refused = file_error(path_, errno);
  } else if (!S_ISREG(info.st_mode)) {
    refused = path_ + " is not a regular file";
  } else if (info.st_uid != ::geteuid()) {
    refused = path_ + " belongs to another user";
  } else if ((info.st_mode & 07077) != 0 &&
             ::fchmod(fd, info.st_mode & 0700) != 0) {
    refused = file_error(path_, errno);
  }
  if (!refused.empty()) {
    ::close(fd);
    fail(refused);
    return -1;
  }
  return fd;
}

std::vector<std::string> History::load() {
  std::vector<std::string> lines;
  std::string error;
  const int fd = open_file(O_RDONLY);
  if (fd < 0) return lines;
  const std::optional<std::string> text = read_descriptor(fd, path_, error);
  ::close(fd);
  if (!text) {
    fail(error);
    return lines;
  }
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    if (end > 0) lines.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  if (lines.size() > kMaxLines) {
    // Only a file grown to twice the lines kept is cut, so that most
    // sessions only append. The file put in its place keeps its mode,
    // private by now.
    const bool cut = lines.size() > 2 * kMaxLines;
    lines.erase(lines.begin(),
                lines.end() - static_cast<std::ptrdiff_t>(kMaxLines));
    if (cut) {
      std::string kept;
      for (const std::string& line : lines) kept.append(line).push_back('\n');
      if (!write_file_whole(path_, kept, error)) fail(error);
    }
  }
  return lines;
}

void History::append(const std::string& line) {
  if (broken_ || path_.empty() || line.empty()) return;
  if (!make_folders(path_)) {
    fail(file_error(path_, errno));
    return;
  }
  const int fd = open_file(O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return;
  const bool written = write_all(fd, line + "\n");
  const int error_number = errno;
  if (!written) {
    ::close(fd);
    fail(file_error(path_, error_number));
  } else if (::close(fd) != 0) {
    fail(file_error(path_, errno));
  }
}

}  // namespace secdr::session
