// secdrc [-o CODE] [--map[=FILE]] [-a ARGS] SOURCE, the compiler from the
// Lisp of docs/lisp.md to machine code: compiles SOURCE; the code goes to
// standard output, or to CODE, which is written under a temporary name in
// the same folder and renamed over CODE only when everything was written;
// with --map, the source places of its instructions go to CODE.map or FILE
// the same way; with -a, the code builds the argument list ARGS itself.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include "lisp/compiler.h"
#include "platform/fd_io.h"
#include "platform/process_end.h"
#include "platform/version.h"
#include "platform/whole_file.h"
#include "positions/source_map.h"

namespace secdr {

namespace {

using lisp::compile;
using lisp::Compiled;

constexpr const char* kUsage =
    "Usage: secdrc [-o CODE] [--map[=FILE]] SOURCE\n"
    "Compiles the Lisp program in SOURCE (standard input for '-') to the\n"
    "machine code that secdr reads at \"Machine Code? \".\n"
    "\n"
    "  -o, --output CODE  write the code to the file CODE (only when the\n"
    "                     compilation succeeds) instead of standard output\n"
    "      --map[=FILE]   write where each instruction came from to CODE.map\n"
    "                     (or FILE), for secdr-run's reports of failures\n"
    "  -a, --args ARGS    the code runs main on the argument list ARGS, data\n"
    "                     of the Lisp (numbers of 32 bits, #t, '(1 2)), which\n"
    "                     it builds itself; the machine's argument list is\n"
    "                     then not used: give it ()\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "Exit status: 0 compiled, 1 a compile error, 2 a usage error or a file\n"
    "that cannot be read or written, 3 the host's memory ran out.\n";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "secdrc: %s\nTry 'secdrc --help'.\n", message.c_str());
  return 2;
}

int report_file_error(const std::string& error) {
  std::fprintf(stderr, "secdrc: %s\n", error.c_str());
  return 2;
}

int secdrc(int argc, char** argv) {
  static const option kOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"map", optional_argument, nullptr, 'm'},
      {"args", required_argument, nullptr, 'a'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  std::string output;
  bool have_output = false;
  std::optional<std::string> map_file;   // "": CODE.map
  std::optional<std::string> arguments;  // -a
  opterr = 0;
  optind = 1;
  for (;;) {
    const int c = getopt_long(argc, argv, ":o:a:hV", kOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'o':
        output = optarg;
        have_output = true;
        break;
      case 'm':
        map_file = optarg != nullptr ? optarg : "";
        if (optarg != nullptr && map_file->empty())
          return usage_error("the map file name is empty");
        break;
      case 'a':
        arguments = optarg;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 2;
      case 'V':
        std::printf("secdrc %.*s\n", static_cast<int>(kVersion.size()),
                    kVersion.data());
        return std::fflush(stdout) == 0 ? 0 : 2;
      case ':':
        return usage_error(std::string("option '") + argv[optind - 1] +
                           "' needs a value");
      default: {
        // getopt_long names a known long option given a value it does not
        // take by that option's own letter.
        const std::string written = argv[optind - 1];
        const std::size_t equals = written.find('=');
        if (optopt != 0 && written.starts_with("--") &&
            equals != std::string::npos) {
          return usage_error("option '" + written.substr(0, equals) +
                             "' takes no value");
        }
        return usage_error("unknown option '" + written + "'");
      }
    }
  }
  if (optind == argc) return usage_error("no source file given");
  if (argc - optind > 1)
    return usage_error(std::string("one source file only; also given '") +
                       argv[optind + 1] + "'");
  if (have_output && output.empty())
    return usage_error("the code file name is empty");
  if (map_file && map_file->empty()) {
    if (!have_output)
      return usage_error("--map without a file name needs -o CODE");
    map_file = output + ".map";
  }
  const std::string source_name = argv[optind];
  std::string error;
  const std::optional<std::string> source = read_input(source_name, error);
  if (!source) return report_file_error(error);
  const std::string file =
      source_name == kStandardInputName ? "<stdin>" : source_name;
  const Compiled compiled =
      arguments
          ? compile(*source, file,
                    lisp::ArgumentList{*arguments, "-a", /*in_code=*/true})
          : compile(*source, file);
  if (!compiled.ok()) {
    std::fprintf(stderr, "%s\n", compiled.error->text().c_str());
    return 1;
  }
  if (have_output) {
    if (!write_file_whole(output, compiled.code, error))
      return report_file_error(error);
  } else if (!write_all(STDOUT_FILENO, compiled.code)) {
    return report_file_error(file_error("standard output", errno));
  }
  if (map_file &&
      !write_file_whole(*map_file,
                        write_source_map(compiled.map, compiled.code), error))
    return report_file_error(error);
  return 0;
}

}  // namespace

}  // namespace secdr

int main(int argc, char** argv) {
  secdr::hold_closed_standard_streams();
  // A closed output or a file over the size limit is a failed write.
  secdr::ignore_write_signals();
  // A signal during the write of -o's file leaves no temporary file behind.
  secdr::remove_temporary_on_ending_signals();
  try {
    return secdr::secdrc(argc, argv);
  } catch (const std::bad_alloc&) {
    // A source too large for the memory the host gives: no code is written,
    // and an earlier code file stays as it was.
    std::fputs("secdrc: out of memory\n", stderr);
    return 3;
  }
}
