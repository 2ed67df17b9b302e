// Parsing secdr-lisp's command line with getopt_long.
#include "session/options.h"

#include <getopt.h>

#include <cstdio>
#include <string_view>

#include "host/option_number.h"
#include "platform/version.h"

namespace secdr::session {

namespace {

// Turns the command line into an Options, or settles that the program ends here and with which
// status. parse_options calls getopt_long in a loop; an accepted option sets its field at once,
// and what is left over becomes the list of files. A refused option goes to usage_error, with
// option_name supplying its spelling in most cases. That spelling comes from getopt_long's globals
// optind and optopt, so it must be taken before getopt_long is called again.
constexpr const char* kProgram = "secdr-lisp";

// The text repeats defaults and exit statuses that are set elsewhere, several of them in
// options.h, so a change there needs one here too.
constexpr const char* kUsage =
    "Usage: secdr-lisp [OPTION]... [FILE]...\n"
    "An interactive session in the Lisp of the S.E.C.D.R machine: each\n"
    "definition typed is kept, each expression is compiled with the\n"
    "definitions so far and run on the machine, and its value is printed.\n"
    "The FILEs are loaded first; they hold definitions only.\n"
    "\n"
    "  -c, --cells=N   each run has a pool of N cells (1 to 33554432;\n"
    "                  32767 by default; a cell costs 16 bytes); on the\n"
    "                  roomy machine, the bound up to which its pool grows\n"
    "                  from 32767 (16777216 by default)\n"
    "  -t, --trace     start with the trace on (as ,trace on)\n"
    "  -m, --machine=KIND  runs use the roomy machine (the default: tail\n"
    "                  calls keep no frame, collections free every\n"
    "                  unreachable cell) or the exact one\n"
    "      --notation=lisp|machine\n"
    "                  write values in the Lisp's notation (the default) or\n"
    "                  the machine's\n"
    "      --no-history  neither read nor write the history file\n"
    "  -h, --help      print this help and exit\n"
    "  -V, --version   print the version and exit\n"
    "\n"
    "At the prompt: try-again for the next value of the last expression,\n"
    ",help for the commands, Ctrl-C to end a run, Ctrl-D to end the session.\n"
    "Lines edited at a terminal are kept in "
    "$XDG_STATE_HOME/secdr/lisp_history\n"
    "(~/.local/state/secdr/lisp_history without XDG_STATE_HOME).\n"
    "Exit status: 0 at the end of the session, 1 when a FILE does not\n"
    "compile, 2 for a usage error or a FILE that cannot be read, 3 when the\n"
    "host's memory ran out while the FILEs were loaded, 4 when standard\n"
    "input is not a terminal and an expression or command read from it\n"
    "ended with a compile error or a machine failure, 100 and 101 when\n"
    "reading or writing failed.\n";

// Returns the status so that a caller can report and leave in one statement.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, message.c_str(),
               kProgram);
  return kExitUsage;
}

// The option getopt_long has just refused: a short one by its letter, a long
// one as it was written.
std::string option_name(char** argv) {
  const std::string_view last = argv[optind - 1];
  // Cuts a value off: "--trace=on" gives "--trace". Without a '=' find returns npos and the whole
  // argument is kept.
  if (last.substr(0, 2) == "--")
    return std::string(last.substr(0, last.find('=')));
  // Short options can be clustered, as in "-tx", so the letter comes from optopt and not from the
  // argument's text.
  return std::string("-") + static_cast<char>(optopt);
}

}  // namespace

std::optional<int> parse_options(int argc, char** argv, Options& options) {
  // Numbered from 256, above any character, so that these long-only options cannot collide with a
  // short option's letter, ':' or '?'.
  enum { kNoHistory = 256, kNotationOption };
  // With a null flag getopt_long returns the last column, so "--cells" and "-c" reach the same
  // case. The row of zeros ends the table.
  static const option kLong[] = {
      {"cells", required_argument, nullptr, 'c'},
      {"trace", no_argument, nullptr, 't'},
      {"machine", required_argument, nullptr, 'm'},
      {"no-history", no_argument, nullptr, kNoHistory},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {"notation", required_argument, nullptr, kNotationOption},
      {nullptr, 0, nullptr, 0},
  };
  // Silences getopt_long's own messages; usage_error words them instead.
  opterr = 0;
  optind = 1;
  for (;;) {
    // The leading ':' makes a missing value come back as ':' and not as '?', which keeps the two
    // errors apart.
    const int c = getopt_long(argc, argv, ":c:tm:hV", kLong, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'c': {
        std::string error;
        if (!parse_pool_size("--cells", optarg, options.cells, error)) {
          return usage_error(error);
        }
        break;
      }
      case 't':
        options.trace = true;
        break;
      case 'm': {
        const std::string_view text = optarg;
        if (text == "roomy") {
          options.machine = MachineKind::roomy;
        } else if (text == "exact") {
          options.machine = MachineKind::exact;
        } else {
          return usage_error("option '--machine': '" + std::string(text) +
                             "' is not exact or roomy");
        }
        break;
      }
      case kNotationOption:
        if (std::string_view(optarg) != "lisp" &&
            std::string_view(optarg) != "machine")
          return usage_error("--notation: '" + std::string(optarg) +
                             "' is neither lisp nor machine");
        // Only the two accepted words get this far, so false can only mean lisp.
        options.machine_notation = std::string_view(optarg) == "machine";
        break;
      case kNoHistory:
        options.history = false;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        // fputs may only fill the buffer; the flush brings out a failed write while the status can
        // still tell of it.
        return std::fflush(stdout) == 0 ? kExitOk : kExitWriteError;
      case 'V':
        // The precision bounds the text, so it needs no terminating zero; printf expects it as an
        // int, hence the cast.
        std::printf("%s %.*s\n", kProgram, static_cast<int>(kVersion.size()),
                    kVersion.data());
        return std::fflush(stdout) == 0 ? kExitOk : kExitWriteError;
      case ':':
        return usage_error("option '" + option_name(argv) + "' needs a value");
      default:
        // For a long option getopt_long leaves optopt 0 when the option is
        // unknown, and sets it when a value was given to one that takes
        // none.
        if (optopt != 0 &&
            std::string_view(argv[optind - 1]).substr(0, 2) == "--") {
          return usage_error("option '" + option_name(argv) +
                             "' takes no value");
        }
        return usage_error("unknown option '" + option_name(argv) + "'");
    }
  }
  // getopt_long moves operands behind the options as it scans, so "a -t b" leaves a and b here, in
  // that order.
  for (int i = optind; i < argc; ++i) options.files.emplace_back(argv[i]);
  // Empty means go on, unlike kExitOk, which means the program is done after help or version.
  return std::nullopt;
}

}  // namespace secdr::session
