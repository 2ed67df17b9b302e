// Program entry: the one place where a run's Halt becomes the process exit.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "driver/program.h"
#include "platform/halt.h"
#include "platform/streams.h"
#include "platform/version.h"

namespace {

constexpr const char* kUsage =
    "Usage: secdr\n"
    "       secdr --help | --version\n"
    "\n"
    "Runs machine code on the S.E.C.D.R machine. The program takes no\n"
    "arguments: it asks at the console (standard error) for the file with\n"
    "the machine code, the file with the argument list and a file to save\n"
    "the result in, writes the result to standard output and ends with a\n"
    "histogram of the instructions that ran.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Other programs of the project:\n"
    "  secdrc      compile a Lisp program to machine code\n"
    "  secdr-run   run machine code from the command line, with options\n"
    "  secdr-lisp  an interactive session in the Lisp\n"
    "\n"
    "See secdr(1) and the documents in share/doc/secdr/.\n";

// --help and --version (or -h and -V); any other argument is a usage error
// (exit 2).
// Returns the exit code when the command line ends the program before a
// run, or -1 when there is nothing to do but run.
int parse_command_line(int argc, char** argv) {
  if (argc <= 1) return -1;
  static const option options[] = {{"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, 'V'},
                                   {nullptr, 0, nullptr, 0}};
  opterr = 0;
  int action = 0;
  std::string error;
  for (;;) {
    const int c = getopt_long(argc, argv, "hV", options, nullptr);
    if (c == -1) break;
    if (c == '?') {
      // For a long option given a value it takes none, optopt holds the
      // option's code; for an unknown long option it is 0.
      const std::string token = argv[optind - 1];
      if (!token.starts_with("--")) {
        error =
            std::string("unknown option '-") + static_cast<char>(optopt) + "'";
      } else if (optopt != 0) {
        error =
            "option '" + token.substr(0, token.find('=')) + "' takes no value";
      } else {
        error = "unknown option '" + token + "'";
      }
      break;
    }
    if (action == 0) action = c;
  }
  if (error.empty() && optind < argc) {
    error = std::string("unexpected argument '") + argv[optind] + "'";
  }
  if (!error.empty()) {
    std::fprintf(stderr, "secdr: %s\nTry 'secdr --help'.\n", error.c_str());
    return 2;
  }
  if (action == 0) return -1;  // only "--"
  if (action == 'h') {
    std::fputs(kUsage, stdout);
  } else {
    std::printf("secdr %.*s\n", static_cast<int>(secdr::kVersion.size()),
                secdr::kVersion.data());
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Memory set aside at the start, given back when an allocation first fails,
// so that the std::bad_alloc for it can itself be made: where the host's
// memory is so short that the runtime had none left for its own reserve,
// throwing would otherwise end the process by abort. When not even this
// could be set aside, nothing has been opened yet and the report ends the
// process here.
char* reserve = nullptr;

void on_memory_exhausted() {
  if (reserve == nullptr) {
    _exit(secdr::report_runtime_error(secdr::RuntimeError::heap_overflow));
  }
  std::free(reserve);
  reserve = nullptr;
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

}  // namespace

int main(int argc, char** argv) {
  if (const int done = parse_command_line(argc, argv); done >= 0) return done;
  secdr::install_signal_handlers();
  secdr::streams().attach_process();
  int exit_code = 0;
  try {
    reserve = static_cast<char*>(std::malloc(1 << 14));
    std::set_new_handler(on_memory_exhausted);
    secdr::Program program;
    program.startup();
    program.run();
  } catch (const secdr::Halt& halt) {
    exit_code = halt.exit_code;
  } catch (const std::bad_alloc&) {
    // The host's memory is exhausted: the run ends with its own report.
    exit_code = secdr::report_runtime_error(secdr::RuntimeError::heap_overflow);
  }
  try {
    secdr::streams().flush_all();
  } catch (const secdr::Halt& halt) {
    exit_code = halt.exit_code;
  }
  return exit_code;
}
