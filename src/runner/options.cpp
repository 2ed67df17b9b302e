// The command line of secdr-run, parsed with getopt_long. Every fault of the
// command line becomes one message; nothing here writes or exits.
#include "runner/options.h"

#include <getopt.h>

#include <limits>
#include <string_view>

#include "host/option_number.h"
#include "runner/exit_status.h"

namespace secdr::runner {

namespace {

// Values of the long options that have no short form.
enum : int {
  // Starting at 256 keeps these values clear of the characters that getopt_long also returns: the
  // short options such as 'a' (97), and its own ':' and '?'. The others count up from here, so
  // their order is free.
  kCells = 256,
  kMaxCycles,
  kAll,
  kMaxAnswers,
  kHistogram,
  kGc,
  kStats,
  kTrace,
  kTraceFrom,
  kTraceCount,
  kLisp,
  kPath,
  kCount,
  kJobs,
  kMpi,
  kTraceFormat,
  kView,
  kViewFrom,
  kViewCount,
  kMachine,
  kTracePositions,
  kNotation,
  kMap,
};

// getopt_long returns the last field of the matching entry. Entries that end in a letter therefore
// share the switch case of their short option. The row of nulls ends the table, and getopt_long
// would read past the array without it.
constexpr option kLongOptions[] = {
    {"args", required_argument, nullptr, 'a'},
    {"output", required_argument, nullptr, 'o'},
    {"cells", required_argument, nullptr, kCells},
    {"max-cycles", required_argument, nullptr, kMaxCycles},
    {"all", no_argument, nullptr, kAll},
    {"max-answers", required_argument, nullptr, kMaxAnswers},
    {"histogram", no_argument, nullptr, kHistogram},
    {"gc", no_argument, nullptr, kGc},
    {"stats", no_argument, nullptr, kStats},
    {"trace", optional_argument, nullptr, kTrace},
    {"trace-from", required_argument, nullptr, kTraceFrom},
    {"trace-count", required_argument, nullptr, kTraceCount},
    {"lisp", no_argument, nullptr, kLisp},
    {"path", required_argument, nullptr, kPath},
    {"count", no_argument, nullptr, kCount},
    {"jobs", required_argument, nullptr, kJobs},
    {"mpi", no_argument, nullptr, kMpi},
    {"trace-format", required_argument, nullptr, kTraceFormat},
    {"view", required_argument, nullptr, kView},
    {"view-from", required_argument, nullptr, kViewFrom},
    {"view-count", required_argument, nullptr, kViewCount},
    {"machine", required_argument, nullptr, kMachine},
    {"trace-positions", no_argument, nullptr, kTracePositions},
    {"notation", required_argument, nullptr, kNotation},
    {"map", required_argument, nullptr, kMap},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The leading ':' makes a missing value ':' instead of '?'; the '+' is not
// there, so options may follow the operands.
constexpr const char* kShortOptions = ":a:o:hV";

// The option as the user wrote it, without a value after '='.
std::string written_name(const char* token) {
  // "--cells=5" gives "--cells"; a long option without '=' is kept whole, because find then
  // returns npos and substr takes everything. A short option is returned with whatever is attached
  // to it.
  std::string_view text(token);
  if (text.starts_with("--"))
    return std::string(text.substr(0, text.find('=')));
  return std::string(text);
}

// The machine that a --machine value names; false for none.
[[gnu::noinline]] bool parse_machine(const char* text, MachineKind& kind) {
  // When the name is not known, `kind` keeps its value and the caller turns the false into a
  // message.
  const std::string_view name(text);
  if (name == "exact") {
    kind = MachineKind::exact;
  } else if (name == "roomy") {
    kind = MachineKind::roomy;
  } else {
    return false;
  }
  return true;
}

// The message for a --machine value that names no machine. Out of line:
// GCC 12 misreports the appending at -O2 when it is inlined.
[[gnu::noinline]] std::string not_a_machine(const char* text) {
  std::string message = "option '--machine': '";
  message += text;
  message += "' is not exact or roomy";
  return message;
}

// What is wrong with the options of a split search, if anything.
[[gnu::noinline]] std::string search_conflict(const Options& o) {
  // A jobs value of 0 stands for "no --jobs", as parse_options asks for at least 1. Without either
  // option there is no split search and nothing to check. An empty result means no conflict.
  if (o.jobs == 0 && !o.mpi) return "";
  const char* what = o.mpi ? "--mpi" : "--jobs";
  if (o.jobs != 0 && o.mpi) return "both --jobs and --mpi given";
  if (!o.all && !o.count)
    return std::string(what).append(" needs --all or --count");
  // The first option in this order that was given is the one reported: --all --jobs=4 --gc --trace
  // yields "--trace cannot be used with --jobs". Options not in the list, such as --stats and
  // --max-answers, may go with a split search.
  const char* alone = o.path         ? "--path"
                      : o.trace      ? "--trace"
                      : o.view       ? "--view"
                      : o.gc         ? "--gc"
                      : o.histogram  ? "--histogram"
                      : o.max_cycles ? "--max-cycles"
                                     : nullptr;
  if (alone == nullptr) return "";
  return std::string(alone).append(" cannot be used with ").append(what);
}

[[gnu::noinline]] std::string not_a_path(std::string_view bits) {
  return std::string("--path: '")
      .append(bits)
      .append("' is not a string of 0 and 1");
}

// The upper bound for counts that have no limit but their type, 18446744073709551615.
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// Works in two stages. The loop takes the options one at a time and refuses bad values; the checks
// after it compare options and operands with each other, which has to wait because they may come
// in any order. The first fault found ends the parse.
Parsed parse_options(int argc, char* const argv[]) {
  Parsed parsed;
  Options& o = parsed.options;
  // Marks the result as an error and returns a copy of it, so that each fault can be a single
  // return statement. The options read so far stay in that copy.
  auto fail = [&parsed](std::string message) {
    parsed.action = Parsed::Action::error;
    parsed.error = std::move(message);
    return parsed;
  };

  // These flags record that an option was given, whatever its value, for the checks below the
  // loop. The loop itself cannot judge: in "--max-answers=3 --all" the option that is needed comes
  // second.
  bool saw_max_answers = false;
  bool saw_machine = false;
  bool saw_trace_window = false;
  bool saw_trace_format = false;
  bool saw_view_window = false;
  // The window options share one flag but the message should name one the user wrote, so the name
  // of the last one given is kept beside it.
  std::string view_window_option;
  std::string window_option;
  // Keeps getopt_long from printing its own messages; the faults are put into words in the ':' and
  // default cases instead.
  opterr = 0;
  optind = 0;  // glibc: start afresh, also after an earlier parse
  for (;;) {
    const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (c == -1) break;
    std::string error;
    switch (c) {
      case 'a':
        o.text = optarg;
        break;
      case 'o':
        // Also reached by "--output=", where getopt_long is content with an empty value.
        if (*optarg == '\0') return fail("option '-o' needs a file name");
        o.output = optarg;
        break;
      case kCells:
        if (!parse_pool_size("--cells", optarg, o.cells, error))
          return fail(error);
        break;
      case kMaxCycles:
        if (!parse_number<std::uint64_t>("--max-cycles", optarg, 1, kMaxCount,
                                         o.max_cycles, error))
          return fail(error);
        break;
      // The flag matters as much as the value: without it the default chosen after the loop would
      // replace a machine the user asked for.
      case kMachine:
        if (!parse_machine(optarg, o.machine))
          return fail(not_a_machine(optarg));
        saw_machine = true;
        break;
      case kAll:
        o.all = true;
        break;
      case kMaxAnswers:
        if (!parse_number<std::uint64_t>("--max-answers", optarg, 1, kMaxCount,
                                         o.max_answers, error))
          return fail(error);
        saw_max_answers = true;
        break;
      case kHistogram:
        o.histogram = true;
        break;
      case kGc:
        o.gc = true;
        break;
      case kStats:
        o.stats = true;
        break;
      // An optional value counts only when attached with '=': in "--trace out.txt" optarg is null
      // and out.txt is left as an operand.
      case kTrace:
        o.trace = true;
        if (optarg != nullptr) {
          if (*optarg == '\0')
            return fail("option '--trace=' needs a file name after '='");
          o.trace_file = optarg;
        } else {
          // The last --trace wins as a whole, so a bare one also drops the file named by an
          // earlier "--trace=FILE".
          o.trace_file.reset();
        }
        break;
      case kTraceFrom:
        if (!parse_number<std::uint64_t>("--trace-from", optarg, 1, kMaxCount,
                                         o.trace_from, error))
          return fail(error);
        saw_trace_window = true;
        window_option = "--trace-from";
        break;
      // Cycle windows may be given before --trace or without it; the missing --trace is noticed
      // only after the loop.
      case kTraceCount:
        if (!parse_number<std::uint64_t>("--trace-count", optarg, 1, kMaxCount,
                                         o.trace_count, error))
          return fail(error);
        saw_trace_window = true;
        window_option = "--trace-count";
        break;
      case kLisp:
        o.lisp = true;
        break;
      case kPath: {
        const std::string_view bits(optarg);
        // An empty value passes, since it has no character outside 0 and 1, and is stored as an
        // empty path.
        if (bits.find_first_not_of("01") != std::string_view::npos)
          return fail(not_a_path(bits));
        o.path = std::string(bits);
        break;
      }
      case kCount:
        o.count = true;
        break;
      case kJobs:
        if (!parse_number<std::uint64_t>("--jobs", optarg, 1, kMaxJobs, o.jobs,
                                         error))
          return fail(error);
        break;
      case kMpi:
        o.mpi = true;
        break;
      case kTraceFormat:
        // Both formats set the field, so that of several --trace-format options the last one
        // decides.
        if (std::string_view(optarg) == "json") {
          o.trace_json = true;
        } else if (std::string_view(optarg) == "text") {
          o.trace_json = false;
        } else {
          return fail("option '--trace-format' takes 'text' or 'json', not '" +
                      std::string(optarg) + "'");
        }
        saw_trace_format = true;
        break;
      case kView:
        if (*optarg == '\0') return fail("option '--view' needs a file name");
        o.view = optarg;
        break;
      case kViewFrom:
        if (!parse_number<std::uint64_t>("--view-from", optarg, 1, kMaxCount,
                                         o.view_from, error))
          return fail(error);
        saw_view_window = true;
        view_window_option = "--view-from";
        break;
      case kViewCount:
        if (!parse_number<std::uint64_t>("--view-count", optarg, 1, kMaxCount,
                                         o.view_count, error))
          return fail(error);
        saw_view_window = true;
        view_window_option = "--view-count";
        break;
      case kTracePositions:
        o.trace_positions = true;
        break;
      // The field is set only when the option is given; unlike the machine, nothing below derives
      // it from the kind of PROGRAM.
      case kNotation:
        if (std::string_view(optarg) == "lisp") {
          o.notation = Options::Notation::lisp;
        } else if (std::string_view(optarg) == "machine") {
          o.notation = Options::Notation::machine;
        } else {
          return fail("--notation: '" + std::string(optarg) +
                      "' is neither lisp nor machine");
        }
        break;
      case kMap:
        if (*optarg == '\0') return fail("option '--map' needs a file name");
        o.map = optarg;
        break;
      // Returns at once, so later arguments are not looked at and PROGRAM may be missing. A fault
      // that comes earlier still wins: "--notation=x --help" is an error, "--help --notation=x"
      // shows the help. --version works the same way.
      case 'h':
        parsed.action = Parsed::Action::help;
        return parsed;
      case 'V':
        parsed.action = Parsed::Action::version;
        return parsed;
      case ':': {
        // The option as written: "--cells", or "-a" for the short form.
        std::string written = written_name(argv[optind - 1]);
        // For a short option the name is built from optopt, where getopt_long leaves the letter
        // whose value is missing: "-o" at the end of the line gives "option '-o' needs a value".
        if (!written.starts_with("--")) {
          written = std::string{'-', static_cast<char>(optopt)};
        }
        return fail(
            std::string("option '").append(written).append("' needs a value"));
      }
      default: {
        // '?': an unknown option, or a value given to one that takes none.
        const char* token = argv[optind - 1];
        const std::string written = written_name(token);
        if (written.starts_with("--")) {
          // getopt_long sets optopt to the option's value when it knows the option but refuses the
          // '=' part, and to 0 when the name matches none or several. So "--all=3" is told that it
          // takes no value, while "--foo", and a shortening that fits several options such as
          // "--ma", are unknown.
          if (optopt != 0)
            return fail("option '" + written + "' takes no value");
          return fail("unknown option '" + written + "'");
        }
        std::string message("unknown option '-");
        message.push_back(static_cast<char>(optopt));
        return fail(message + "'");
      }
    }
  }

  // By now getopt_long has moved the operands behind all the options, so they are argv[optind] up
  // to argv[argc - 1]. A lone "-" counts as an operand, which is how standard input can be named.
  const int operands = argc - optind;
  if (operands == 0) return fail("no PROGRAM given");
  // The one reported is the third, the first that has no meaning.
  if (operands > 2)
    return fail("unexpected operand '" + std::string(argv[optind + 2]) + "'");
  o.program = argv[optind];
  const std::string_view name(o.program);
  // Must come before the machine is chosen: "prog.scm" without --machine becomes a Lisp source
  // here and so gets the roomy machine. The name can only switch `lisp` on; --lisp does the same
  // for other names.
  if (name.ends_with(".lisp") || name.ends_with(".scm")) o.lisp = true;
  // A source runs where a Lisp's loops run in constant space; machine code
  // on the machine it was written for.
  if (!saw_machine)
    o.machine = o.lisp ? MachineKind::roomy : MachineKind::exact;
  if (operands == 2) {
    // An argument list may come from -a or from a file but not both, even if -a gave an empty
    // text.
    if (o.text) return fail("both ARGS and -a given; give one of them");
    o.args = argv[optind + 1];
    // Both inputs would have to be read from the one standard input.
    if (o.program == "-" && *o.args == "-")
      return fail(
          "PROGRAM and ARGS are both '-'; standard input is one of them");
  }
  // --count is enough on its own, since it too searches for every answer.
  if (saw_max_answers && !o.all && !o.count)
    return fail("--max-answers needs --all or --count");
  // Comes before the window checks, so when --trace is both misplaced and incomplete the clash
  // with --jobs or --mpi is reported first. "--all --jobs=2 --trace-from=5" has no clash, as
  // --trace is absent, and fails at the next check.
  if (std::string conflict = search_conflict(o); !conflict.empty())
    return fail(conflict);
  if (saw_trace_window && !o.trace)
    return fail(window_option + " needs --trace");
  if (saw_trace_format && !o.trace) return fail("--trace-format needs --trace");
  if (saw_view_window && !o.view)
    return fail(view_window_option + " needs --view");
  if (o.trace_positions && !o.trace)
    return fail("--trace-positions needs --trace");
  // `action` still has the value Parsed gives it; only an error, --help and --version change it.
  return parsed;
}

// For callers that hold the arguments without a program name. It builds the array that main would
// receive and hands it to the overload above.
Parsed parse_options(const std::vector<std::string>& arguments) {
  // getopt_long permutes its array; copies keep the caller's strings intact.
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  argv.reserve(copies.size() + 2);
  // getopt_long starts at argv[1], so this name fills the first place; without it the first
  // argument would be skipped. It is an array because argv takes pointers to char that is not
  // const.
  static char program_name[] = "secdr-run";
  argv.push_back(program_name);
  // argv points into `copies`, so that vector must not change from here until the parse returns.
  for (std::string& s : copies) argv.push_back(s.data());
  argv.push_back(nullptr);
  // The closing null pointer is part of the array but not of argc: for two arguments the vector
  // has 4 entries and argc is 3.
  return parse_options(static_cast<int>(argv.size() - 1), argv.data());
}

std::string usage_text() {
  // The options and their numbers are written out by hand here, so a change to kLongOptions, to a
  // default or to a limit has to be repeated in this text. By its own figures the largest pool,
  // 33554432 cells of 16 bytes, takes 512 MiB.
  std::string text = R"(Usage: secdr-run [OPTION]... PROGRAM [ARGS]
Runs the machine code in the file PROGRAM on the argument list in the file
ARGS (or the text of -a, or the empty list) and writes the result line to
standard output. A PROGRAM named *.lisp or *.scm is a source of the Lisp,
compiled first; its argument list is data of the Lisp (numbers of 32 bits,
#t, #f, '(1 2)). One of PROGRAM and ARGS may be '-', standard input.

  -a, --args=TEXT       the argument list as text, instead of ARGS
  -o, --output=FILE     also write the result line to FILE
      --cells=N         the pool's size in cells (default 32767, at most
                        33554432; a cell costs 16 bytes); on the roomy
                        machine, the bound up to which its pool grows
                        from 32767 (default 16777216)
      --machine=KIND    exact (the default for machine code): the
                        described machine; roomy (the default for a source
                        of the Lisp): tail calls keep no frame and a
                        collection frees every unreachable cell
      --max-cycles=N    end the run after N machine cycles
      --all             after the first result, resume with $non for every
                        further one, one line each
      --max-answers=N   with --all or --count: stop after N answers
      --histogram       write the instruction histogram to standard error
      --gc              write the collector's reports to standard error
      --stats           write cycles, collections, cells and time to
                        standard error
      --trace[=FILE]    write one line per cycle to FILE (standard error
                        without FILE)
      --trace-from=N    with --trace: begin at cycle N
      --trace-count=N   with --trace: write N cycles
      --trace-format=F  with --trace: 'text' (the default) or 'json', one
                        JSON object per line (docs/trace-format.md)
      --view=FILE.html  write a page that shows the run in a browser
      --view-from=N     with --view: cycles from cycle N in the page
      --view-count=N    with --view: N cycles in the page (the search tree
                        is always whole)
      --trace-positions with --trace: end each line with the source place
                        of its instruction, when known
      --lisp            PROGRAM is a source of the Lisp, whatever its name
      --path=BITS       follow the choices BITS (0: the first alternative
                        of a $sor, 1: the second) and search below them
      --count           print the number of answers alone (a search for
                        every answer, as --all)
      --jobs=N          with --all or --count: split the search into many
                        sub-searches and run them in N processes; the
                        answers come in the order of one process (on
                        the exact machine, where one process would run
                        out of cells, more answers may come)
      --mpi             as --jobs, over the ranks of an MPI job (the
                        secdr-run-mpi build, started by mpirun)
      --map=FILE        the source places of PROGRAM's instructions are in
                        FILE (secdrc --map), instead of PROGRAM.map
      --notation=lisp|machine
                        write results in the Lisp's notation (the default
                        for a source) or the machine's (for a code file)
  -h, --help            show this text and exit
  -V, --version         show the version and exit

Exit status:
)";
  // The statuses come from the table in exit_status.h, so a row added there shows up in the help
  // without a change here.
  for (const ExitStatusEntry& entry : kExitStatuses) {
    std::string number = std::to_string(code(entry.status));
    // Pads the number to five characters so that the meanings line up: "0" gets four spaces and
    // "130" gets two. resize would cut a longer number, but the statuses have at most three
    // digits.
    number.resize(5, ' ');
    text += "  " + number + std::string(entry.meaning) + "\n";
  }
  return text;
}

}  // namespace secdr::runner
