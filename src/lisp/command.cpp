// secdrc [-o CODE] SOURCE: compiles SOURCE; the code goes to standard
// output, or to CODE, which is written under a temporary name in the same
// folder and renamed over CODE only when everything was written.
#include "lisp/command.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lisp/compiler.h"
#include "platform/version.h"

namespace secdr::lisp {

namespace {

// The command parses its options, reads the whole source into memory and compiles it before it
// touches any output, so a compile error leaves an existing code file as it was. The file helpers
// return false with errno copied into `error`, which file_error turns into a message and status 2,
// while a compile error comes back inside the result and gives status 1. With -o the code goes
// through replace_file, otherwise straight to standard output.
constexpr const char* kUsage =
    "Usage: secdrc [-o CODE] SOURCE\n"
    "Compiles the Lisp program in SOURCE to the machine code that secdr\n"
    "reads at \"Machine Code? \".\n"
    "\n"
    "  -o, --output CODE  write the code to the file CODE (only when the\n"
    "                     compilation succeeds) instead of standard output\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "Exit status: 0 compiled, 1 a compile error, 2 a usage error or a file\n"
    "that cannot be read or written.\n";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "secdrc: %s\nTry 'secdrc --help'.\n", message.c_str());
  return 2;
}

int file_error(const std::string& name, int error) {
  std::fprintf(stderr, "secdrc: %s: %s\n", name.c_str(), std::strerror(error));
  return 2;
}

bool read_file(const std::string& name, std::string& text, int& error) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal that arrives before any byte was read is not a failure, so the read is tried
      // again.
      if (errno == EINTR) continue;
      // Saved before the close, which may change errno itself.
      error = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool write_all(int fd, const std::string& text, int& error) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    // write may take fewer bytes than it was given: if 4 of 10 are taken, the next round starts at
    // offset 4 with 6 left.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes `text` to `name` through a temporary file in the same folder, so
// that `name` is either its old self or the whole new text.
bool replace_file(const std::string& name, const std::string& text,
                  int& error) {
  const std::size_t slash = name.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string base =
      slash == std::string::npos ? name : name.substr(slash + 1);
  // For "out/a.code" this is "out/.a.code.XXXXXX"; a name without a slash gets an empty folder,
  // hence the current one. Sharing the folder matters because rename cannot move a file between
  // file systems.
  std::string temp = folder + "." + base + ".XXXXXX";
  // mkstemp replaces the X's in place, so from here on `temp` is the real name that rename and
  // unlink need.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = errno;
    return false;
  }
  // mkstemp makes the file private; give it the mode a new file would get.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022 the mode becomes 0644. On failure the comma expression stores errno and
  // yields false, which skips the later steps.
  bool ok = ::fchmod(fd, 0666 & ~mask) == 0 || (error = errno, false);
  ok = ok && write_all(fd, text, error);
  // The data must reach the disk before the rename, or a crash could leave `name` pointing at a
  // file with missing contents.
  if (ok && ::fsync(fd) != 0) {
    error = errno;
    ok = false;
  }
  // The descriptor is closed in either case, but a close error is kept only when no earlier step
  // failed, so the first cause is the one reported.
  if (::close(fd) != 0 && ok) {
    error = errno;
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), name.c_str()) != 0) {
    error = errno;
    ok = false;
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

int secdrc_main(int argc, char** argv) {
  static const option kOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  std::string output;
  // Kept apart from `output` so that an empty value given to -o is refused instead of being taken
  // for no -o at all.
  bool have_output = false;
  // Silences getopt's own messages; the colon that begins the option string makes a missing value
  // come back as ':' instead of '?'.
  opterr = 0;
  optind = 1;
  for (;;) {
    const int c = getopt_long(argc, argv, ":o:hV", kOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'o':
        output = optarg;
        have_output = true;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        // Flushed here so that a failed write, to a full disk for example, shows in the exit
        // status.
        return std::fflush(stdout) == 0 ? 0 : 2;
      case 'V':
        std::printf("secdrc %.*s\n", static_cast<int>(kVersion.size()),
                    kVersion.data());
        return std::fflush(stdout) == 0 ? 0 : 2;
      case ':':
        return usage_error(std::string("option '") + argv[optind - 1] +
                           "' needs a value");
      default:
        return usage_error(std::string("unknown option '") + argv[optind - 1] +
                           "'");
    }
  }
  if (optind == argc) return usage_error("no source file given");
  if (argc - optind > 1)
    return usage_error(std::string("one source file only; also given '") +
                       argv[optind + 1] + "'");
  if (have_output && output.empty())
    return usage_error("the code file name is empty");
  const std::string source_name = argv[optind];
  std::string source;
  int error = 0;
  if (!read_file(source_name, source, error))
    return file_error(source_name, error);
  const Compiled compiled = compile(source, source_name);
  if (!compiled.ok()) {
    std::fprintf(stderr, "%s\n", compiled.error->text().c_str());
    return 1;
  }
  if (have_output) {
    if (!replace_file(output, compiled.code, error))
      return file_error(output, error);
    return 0;
  }
  if (!write_all(STDOUT_FILENO, compiled.code, error))
    return file_error("standard output", error);
  return 0;
}

}  // namespace secdr::lisp
