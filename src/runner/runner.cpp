// The run of secdr-run: the library's objects built as the interactive
// program builds them, the inputs read without echo, the machine run under
// the policy the options need, each answer printed as soon as it is found,
// and every other report on standard error.
//
// The console of the library (the machine's and the collector's lines) is
// captured into a string for the whole run: the runner passes on what was
// asked for (the collector's reports with --gc, the histogram with
// --histogram) and drops the rest, such as "[eval] _STOP reached.". A
// failure's line comes from the Halt that ends the run.
#include "runner/runner.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cells/cell_store.h"
#include "cells/name_table.h"
#include "host/answers.h"
#include "host/code_places.h"
#include "host/failure.h"
#include "host/histogram.h"
#include "host/json_trace.h"
#include "host/larger_pool.h"
#include "host/observer.h"
#include "host/prepared_run.h"
#include "host/trace.h"
#include "host/view_page.h"
#include "host/world.h"
#include "lisp/compiler.h"
#include "lisp/count_words.h"
#include "lisp/failure_words.h"
#include "lisp/procedure_names.h"
#include "machine/counters.h"
#include "machine/cycle_policy.h"
#include "machine/machine.h"
#include "platform/halt.h"
#include "platform/process_end.h"
#include "platform/streams.h"
#include "platform/text_sink.h"
#include "platform/whole_file.h"
#include "positions/source_map.h"
#include "reader/scanner.h"
#include "runner/parallel.h"
#include "runner/search.h"

namespace secdr::runner {

namespace {

// Set while a traced run can stop at its next cycle, or a parallel search's
// merge at its next look; the handler then only raises the request, with
// the signal that asked. Otherwise the handler ends the process itself.
volatile std::sig_atomic_t interrupt_at_next_cycle = 0;
volatile std::sig_atomic_t interrupt_requested = 0;

// How long a traced run may take to reach its next cycle after a signal.
constexpr unsigned kInterruptWaitSeconds = 1;

// Ctrl-C, a hang-up and a request to end each end a run the same way, with
// a line and a status of their own (128 + the signal).
struct Ending {
  std::string_view line;
  ExitStatus status;
};

Ending ending(int signal_number) {
  switch (signal_number) {
    case SIGHUP:
      return {"secdr-run: hung up\n", ExitStatus::hung_up};
    case SIGTERM:
      return {"secdr-run: terminated\n", ExitStatus::terminated};
    default:
      return {"secdr-run: interrupted\n", ExitStatus::interrupted};
  }
}

[[noreturn]] void end_interrupted(int signal_number) {
  // Only async-signal-safe calls: the line, the temporary output files
  // removed, and the exit.
  const Ending end = ending(signal_number);
  (void)!::write(STDERR_FILENO, end.line.data(), end.line.size());
  remove_pending_temporaries();
  _exit(code(end.status));
}

// A traced run is asked to stop at its next cycle, to show the state there
// and write out its trace. One instruction can take hours (an $eq of two
// large shared structures), so when no cycle comes in time, or at a second
// signal, the run ends here.
extern "C" void on_interrupt(int signal_number) {
  if (interrupt_at_next_cycle != 0 && interrupt_requested == 0) {
    interrupt_requested = signal_number;
    ::alarm(kInterruptWaitSeconds);
    return;
  }
  end_interrupted(interrupt_requested != 0 ? interrupt_requested
                                           : signal_number);
}

extern "C" void on_interrupt_wait_over(int) {
  end_interrupted(interrupt_requested);
}

void install_handlers() {
  handle_ending_signals(on_interrupt, SIGALRM);
  struct sigaction action {};
  action.sa_handler = on_interrupt_wait_over;
  action.sa_mask = ending_signal_set();
  sigaction(SIGALRM, &action, nullptr);
  // A broken pipe or a file over the size limit is a failed write,
  // reported as such.
  ignore_write_signals();
}

// Thrown from the trace hook when a signal asked a traced run to end.
struct Interrupted {
  int signal_number;
  std::string line;  // the state at the cycle it stopped before
};

// Thrown when an answer cannot be written: a search for more would be lost.
struct OutputFailed {};

// The captured console: what the library wrote since the last take.
std::string console_text;
std::string out_text;

std::string take_console() {
  streams().console().flush();
  std::string text;
  text.swap(console_text);
  return text;
}

std::string take_out() {
  streams().out().flush();
  std::string text;
  text.swap(out_text);
  return text;
}

// The collector's reports, passed on after each collection (--gc).
class GcReports final : public RunObserver {
 public:
  explicit GcReports(Writer& out) : out_(out) {}
  void collection() override {
    out_.write(take_console());
    out_.flush();
  }

 private:
  Writer& out_;
};

// Watches for an ending signal at each cycle of a traced run, and stops the
// run before the cycle with its state.
class InterruptWatch final : public RunObserver {
 public:
  explicit InterruptWatch(const NameTable& names) : names_(names) {}
  void instruction(std::uint64_t cycle, const Exp* instruction,
                   const Registers& registers) override {
    if (interrupt_requested == 0) return;
    ::alarm(0);
    throw Interrupted{interrupt_requested,
                      state_line(names_, cycle, instruction, registers)};
  }

 private:
  const NameTable& names_;
};

// A line built in place, for a report when the host's memory ran out.
class FixedLine {
 public:
  FixedLine& operator<<(std::string_view text) {
    size_ += text.copy(text_ + size_, sizeof text_ - size_);
    return *this;
  }
  FixedLine& operator<<(std::uint64_t n) {
    const std::to_chars_result r =
        std::to_chars(text_ + size_, text_ + sizeof text_, n);
    if (r.ec == std::errc()) size_ = static_cast<std::size_t>(r.ptr - text_);
    return *this;
  }
  std::string_view text() const { return std::string_view(text_, size_); }

 private:
  char text_[160];
  std::size_t size_ = 0;
};

// The structured trace (--trace-format=json) or the page's (--view), which
// the host's memory may not hold: its writer's tables grow with the run.
// When a call of the writer runs out of memory, the writer is dropped at
// once and the run goes on without it, so that its result is still
// printed; the lines written before stay, each of them whole (a page whose
// trace has no end is given up at the end of the run). The cycle it stopped at
// is kept for the report at the end.
class StructuredTrace final : public RunObserver {
 public:
  void start(std::unique_ptr<JsonTraceWriter> writer) {
    writer_ = std::move(writer);
  }
  // The writer is done with: its tables refer to the world's.
  void stop() { writer_.reset(); }
  bool active() const { return writer_ != nullptr; }
  // The cycle at which the writer ran out of memory, once, when it did.
  std::optional<std::uint64_t> take_ran_out() {
    if (!ran_out_) return std::nullopt;
    ran_out_ = false;
    return cycle_;
  }

  void header(std::string_view program, bool all) {
    tell([&](JsonTraceWriter& w) { w.header(program, all); });
  }
  void source(std::string_view name, std::string_view text) {
    tell([&](JsonTraceWriter& w) { w.source(name, text); });
  }
  void result(std::uint64_t cycle, std::string_view text) {
    tell([&](JsonTraceWriter& w) { w.result(cycle, text); });
  }
  void failure(std::string_view line, std::string_view report) {
    tell([&](JsonTraceWriter& w) { w.failure(line, report); });
  }
  void end(std::string_view how, std::uint64_t cycles) {
    tell([&](JsonTraceWriter& w) {
      w.end(how, cycles);
      written_ = {w.bytes_written(), w.last_cycle_written(), w.cut_by_bytes(),
                  w.over_bound()};
    });
  }
  void limit_window(std::uint64_t count) {
    tell([&](JsonTraceWriter& w) { w.limit_window(count); });
  }
  void limit_bytes(std::uint64_t window, std::uint64_t most) {
    tell([&](JsonTraceWriter& w) { w.limit_bytes(window, most); });
  }
  void show_places(const CodePlaces* places) {
    tell([&](JsonTraceWriter& w) { w.show_places(places); });
  }
  // What the writer wrote, kept past its end for the page's note.
  struct Written {
    std::uint64_t bytes = 0;
    std::uint64_t last_cycle = 0;
    bool cut_by_bytes = false;
    bool over_bound = false;
  };
  const Written& written() const { return written_; }
  void instruction(std::uint64_t cycle, const Exp* instruction,
                   const Registers& registers) override {
    if (writer_) cycle_ = cycle;
    tell([&](JsonTraceWriter& w) {
      w.instruction(cycle, instruction, registers);
    });
  }
  void collection() override {
    tell([](JsonTraceWriter& w) { w.collection(); });
  }
  void backtrack(const Registers& registers) override {
    tell([&](JsonTraceWriter& w) { w.backtrack(registers); });
  }

 private:
  template <typename Call>
  void tell(const Call& call) {
    if (!writer_) return;
    try {
      call(*writer_);
    } catch (const std::bad_alloc&) {
      writer_.reset();
      ran_out_ = true;
    }
  }

  std::unique_ptr<JsonTraceWriter> writer_;
  Written written_;
  std::uint64_t cycle_ = 0;  // of the last instruction the writer was told
  bool ran_out_ = false;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The free cells now.
std::uint64_t free_cells(const CellStore& store) {
  return static_cast<std::uint64_t>(store.free_cells());
}

std::string stats_text(const World& world, double startup, double running) {
  std::string text;
  const CellStore::Totals& totals = world.store.totals();
  const std::uint64_t cycles = world.counters.total();
  auto line = [&text](const char* name, const std::string& value) {
    text.append(name).append(value).push_back('\n');
  };
  line("cycles            = ", std::to_string(cycles));
  line("collections       = ", std::to_string(totals.collections));
  line("cells marked      = ", std::to_string(totals.marked));
  line("most cells marked = ", std::to_string(totals.largest_marked));
  const std::uint64_t free = free_cells(world.store);
  line("cells in use      = ",
       std::to_string(static_cast<std::uint64_t>(world.store.pool_size()) - 1 -
                      free));
  line("free cells        = ", std::to_string(free));
  line("pool              = ",
       std::to_string(world.store.pool_size()) + " cells");
  line("start-up time     = ", fixed(startup, 6) + " s");
  line("run time          = ", fixed(running, 6) + " s");
  line("cycles per second = ",
       running > 0 ? fixed(static_cast<double>(cycles) / running, 0) : "-");
  return text;
}

// What a reader's failure leaves to say about the token it stopped at in
// `text`: what was found, and why a number with a point is no number.
std::string found_at(Failure kind, std::string_view text, std::size_t offset) {
  const bool missing_rparen = kind == Failure::missing_rparen;
  if (!missing_rparen && kind != Failure::unexpected_token) return "";
  if (offset >= text.size()) return "";
  std::size_t end = offset + 1;
  if (text[offset] != '(' && text[offset] != ')' && text[offset] != '.') {
    while (end < text.size() && static_cast<unsigned char>(text[end]) > 32 &&
           text[end] != '(' && text[end] != ')')
      ++end;
  }
  std::string said =
      ": found " + std::string(text.substr(offset, end - offset));
  if (!missing_rparen) return said;
  // "1.5" reads as the dotted pair (1 . 5), and what follows finds the
  // list already closed.
  const std::size_t dot = text.rfind('.', offset);
  auto digit = [&text](std::size_t k) {
    return k < text.size() && text[k] >= '0' && text[k] <= '9';
  };
  if (dot != std::string_view::npos && dot > 0 && digit(dot - 1) &&
      digit(dot + 1)) {
    std::size_t from = dot - 1;
    while (from > 0 && digit(from - 1)) --from;
    std::size_t to = dot + 1;
    while (digit(to)) ++to;
    said += "; " + std::string(text.substr(from, to - from)) +
            ": a number must be whole";
  }
  return said;
}

// "in cycle N: ..." for the state before cycle N, from a state line.
std::string in_cycle(const std::string& state) {
  const std::size_t space = state.find(' ');
  return "secdr-run: in cycle " + state.substr(0, space) + ":" +
         state.substr(space);
}

// The state where the machine stopped between two cycles: the next
// instruction with its operands, or the registers alone when C holds no
// instruction to fetch.
std::string between_cycles(const World& world, std::uint64_t next) {
  const Machine& m = world.machine;
  const Registers registers{m.S, m.E, m.C, m.D, m.R};
  if (ispair(m.C) && issign(m.C->car)) {
    const Registers past{m.S, m.E, m.C->cdr, m.D, m.R};
    return in_cycle(state_line(world.names, next, m.C->car, past));
  }
  return "secdr-run: in cycle " + std::to_string(next) +
         ", at the fetch:  " + registers_text(world.names, registers);
}

// The pool of the probes that split a search, until one needs more: the
// runs near the root are short.
constexpr PoolSize kProbeCells(262'144);

// How many sub-searches a split for `workers` aims at: many more than
// workers, so that the last ones to finish are small.
std::size_t split_target(std::uint64_t workers) {
  return static_cast<std::size_t>(std::max<std::uint64_t>(64, 32 * workers));
}

// One run of secdr-run as its command line asks: the inputs read (a
// source compiled first), the run prepared and driven with the observers
// the options name, or the search split among processes, and every outcome
// reported in secdr-run's words.
class CommandLineRun {
 public:
  CommandLineRun(const Options& options, Ranks* ranks)
      : options_(options),
        ranks_(ranks),
        out_(STDOUT_FILENO, "standard output"),
        err_(STDERR_FILENO, "standard error") {}

  // The run, with the host's memory running out anywhere in it reported.
  ExitStatus go();

 private:
  ExitStatus run_command();
  // The host's memory ran out past the reading of the inputs, outside the
  // structured traces (which go on without their writers): the run ends.
  ExitStatus out_of_memory();
  // The lines for a structured trace or page whose writer ran out of the
  // host's memory; `status` becomes out_of_memory, unless the run had
  // already failed otherwise.
  ExitStatus report_ran_out(ExitStatus status);
  // The stages of a run; each returns the status that ends it, or
  // ExitStatus::result to go on.
  ExitStatus read_inputs();
  ExitStatus open_trace();
  ExitStatus run_machine();
  // --jobs and --mpi: the search split, its sub-searches run by the
  // workers, the answers merged in order.
  ExitStatus run_search();
  // Results in the Lisp's notation: a source's, unless --notation says.
  bool lisp_notation() const {
    return options_.notation.value_or(options_.lisp
                                          ? Options::Notation::lisp
                                          : Options::Notation::machine) ==
           Options::Notation::lisp;
  }
  // What every process of the search is asked: the request made from the
  // options, without the inputs' texts.
  SearchRequest search_request() const;
  // The split is `made`, or made here with `replayer`.
  ExitStatus merge(CoordinatorLink& link, const SearchRequest& request,
                   Replayer* replayer, const Split* made);
  ExitStatus failed(const Halt& halt);
  // After a failure to read PROGRAM as machine code, or to fetch its first
  // instruction: a line that names --lisp when PROGRAM reads as a source of
  // the Lisp.
  void suggest_lisp();
  // The argument list's name in messages: its file, or -a.
  std::string arguments_name() const;

  // Reads the map of a code file's source places, when there is one.
  void read_map();
  // Prepares a run: a world with the two inputs read into it, the places
  // of the code's instructions and the printer of the run's notation.
  std::unique_ptr<PreparedRun> build(bool reports);
  // The state in which the run failed after `cycles` cycles and the
  // failure's source report, read from the failed run (host/failure.h).
  // Returns the report; `state` gets the state line.
  std::string failure_state(std::uint64_t cycles, const Halt& halt,
                            std::string& state) const;
  // The line for a pool that ran out of cells.
  std::string larger_pool() const;
  // The histogram and the statistics that were asked for, as text.
  std::string reports() const;
  Writer& trace_out() { return trace_file_ ? *trace_file_ : err_; }
  ExitStatus finish(ExitStatus status);

  // The structured trace (--trace-format=json) and the page (--view):
  // writers of JSON Lines, told of each answer and of how the run ended.
  void start_structured(World& world, Observers& observers,
                        const CodePlaces* places);
  std::vector<StructuredTrace*> structured();
  void end_structured(std::string_view how, std::uint64_t cycles);
  ExitStatus write_view(ExitStatus status);

  enum class Phase { reading, running, result, printing };

  const Options& options_;
  Ranks* ranks_;
  Writer out_;
  Writer err_;
  std::unique_ptr<Writer> trace_file_;
  StructuredTrace json_trace_;
  std::optional<ViewPageFile> view_page_;  // written as the run goes
  StructuredTrace json_view_;
  std::string source_text_;            // the Lisp source, for the page
  std::optional<CodePlaces> listing_;  // the code's places in its text
  // The program's name as the places name it.
  std::string source_name() const {
    return options_.program == kStandardInputName ? "<stdin>"
                                                  : options_.program;
  }
  bool view_done_ = false;         // the page's trace has its end
  std::uint64_t view_cycles_ = 0;  // the cycles of the run it shows
  std::string program_text_;
  std::string arguments_text_;
  std::unique_ptr<PreparedRun> prepared_;
  std::optional<SourceMap> map_;
  // Which input a failed read was reading, and where it stopped.
  using Input = PreparedRun::Input;
  Input reading_ = Input::code;
  TokenPlace read_place_;
  Phase phase_ = Phase::reading;
  std::string results_;  // every result line, for -o
  // Answers found so far by the one-process run, and how many of the first
  // ones it leaves out (the parallel search printed them).
  std::uint64_t found_ = 0;
  std::uint64_t skip_answers_ = 0;
  double startup_seconds_ = 0;
  double run_seconds_ = 0;
  // When the machine started, for the run time of a run that fails.
  std::chrono::steady_clock::time_point run_start_;
};

ExitStatus CommandLineRun::read_inputs() {
  std::string error;
  std::optional<std::string> text = read_input(options_.program, error);
  if (!text) {
    err_.write("secdr-run: " + error + "\n");
    return ExitStatus::unreadable;
  }
  program_text_ = std::move(*text);
  if (options_.args) {
    text = read_input(*options_.args, error);
    if (!text) {
      err_.write("secdr-run: " + error + "\n");
      return ExitStatus::unreadable;
    }
    arguments_text_ = std::move(*text);
  } else {
    arguments_text_ = options_.text.value_or("()");
  }
  if (!options_.lisp) {
    read_map();
    return ExitStatus::result;
  }
  if (options_.view || (options_.trace && options_.trace_json))
    source_text_ = program_text_;
  // A source of the Lisp becomes the text of its machine code here, and is
  // read like a machine-code file from then on; its argument list, data of
  // the Lisp, becomes the machine's text or code that builds it.
  const lisp::Compiled compiled = lisp::compile(
      program_text_,
      options_.program == kStandardInputName ? "<stdin>" : options_.program,
      lisp::ArgumentList{arguments_text_, arguments_name()});
  if (!compiled.ok()) {
    err_.write(compiled.error->text() + "\n");
    return ExitStatus::invalid_input;
  }
  program_text_ = compiled.code;
  arguments_text_ = compiled.arguments;
  map_ = compiled.map;
  return ExitStatus::result;
}

std::string CommandLineRun::arguments_name() const {
  const std::string name = options_.args.value_or("-a");
  return name == kStandardInputName ? "<stdin>" : name;
}

void CommandLineRun::read_map() {
  const std::string name = options_.map.value_or(options_.program + ".map");
  // A code file alone has no map; a map named by --map must be there.
  if (!options_.map && ::access(name.c_str(), F_OK) != 0) return;
  std::string error;
  const std::optional<std::string> text = read_file(name, error);
  if (!text) {
    err_.write("secdr-run: " + error + "; no source places\n");
    return;
  }
  std::optional<SourceMap> map = read_source_map(*text, program_text_, error);
  if (!map) {
    err_.write("secdr-run: " + name + ": " +
               (error.rfind("line ", 0) == 0 ? "malformed map, " : "") + error +
               "; ignored\n");
    return;
  }
  map_ = std::move(map);
}

std::string CommandLineRun::larger_pool() const {
  const CellStore* store = phase_ == Phase::reading || prepared_ == nullptr
                               ? nullptr
                               : &prepared_->world.store;
  return "secdr-run: " +
         larger_pool_note(options_.machine == MachineKind::roomy
                              ? options_.cells.growth_bound()
                              : options_.cells,
                          store, "the inputs do not fit", "--cells") +
         "\n";
}

ExitStatus CommandLineRun::open_trace() {
  if (!options_.trace || !options_.trace_file) return ExitStatus::result;
  trace_file_ = std::make_unique<Writer>();
  std::string error;
  if (!trace_file_->create(*options_.trace_file, error)) {
    err_.write("secdr-run: " + error + "\n");
    return ExitStatus::unwritable;
  }
  return ExitStatus::result;
}

std::unique_ptr<PreparedRun> CommandLineRun::build(bool reports) {
  auto run = std::make_unique<PreparedRun>(
      options_.cells, lisp_notation() ? Notation::lisp : Notation::machine,
      reports, options_.machine);
  run->show_procedures_by(&lisp::shown_procedure_name);
  take_console();
  take_out();
  try {
    run->read(program_text_, arguments_text_, map_ ? &*map_ : nullptr);
  } catch (const Halt&) {
    // Kept for the report, which names the place; the run goes.
    reading_ = run->reading();
    read_place_ = run->read_place();
    throw;
  }
  return run;
}

ExitStatus CommandLineRun::go() {
  try {
    return run_command();
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
}

ExitStatus CommandLineRun::out_of_memory() {
  interrupt_at_next_cycle = 0;
  // What the run held goes first; the report and the end need none of it.
  json_trace_.stop();
  json_view_.stop();
  view_page_.reset();
  view_done_ = false;
  results_ = std::string();
  err_.write_now(
      "secdr-run: out of memory during the run (the host's memory, not the "
      "pool's cells)\n");
  return finish(ExitStatus::out_of_memory);
}

ExitStatus CommandLineRun::report_ran_out(ExitStatus status) {
  const struct {
    StructuredTrace& trace;
    std::string_view what;
    std::string_view left;
  } traces[] = {
      {json_trace_, "the JSON trace", "the trace ends there"},
      {json_view_, "the page of --view", "no page written"},
  };
  for (const auto& t : traces) {
    const std::optional<std::uint64_t> cycle = t.trace.take_ran_out();
    if (!cycle) continue;
    FixedLine line;
    line << "secdr-run: out of memory for " << t.what << " at cycle " << *cycle
         << ": " << t.left << "; the run went on without it\n";
    err_.write_now(line.text());
    if (status == ExitStatus::result) status = ExitStatus::out_of_memory;
  }
  return status;
}

ExitStatus CommandLineRun::run_command() {
  if (options_.view && !have_viewer()) {
    err_.write(
        "secdr-run: this build has no viewer (--view needs Node.js, esbuild "
        "and d3-hierarchy when secdr-run is built)\n");
    return finish(ExitStatus::usage);
  }
  install_handlers();
  streams().capture(&console_text, &out_text, "");
  // A failure is reported from its Halt; the captured console keeps only
  // the library's other lines.
  set_failures_on_console(false);
  if (options_.mpi && ranks_ == nullptr) {
    err_.write(
        "secdr-run: --mpi needs the MPI build, secdr-run-mpi, started by "
        "mpirun\n");
    return finish(ExitStatus::usage);
  }
  if (options_.mpi && ranks_->rank() != 0) {
    // A worker rank: the inputs come from rank 0, the answers go there.
    int status = code(ExitStatus::result);
    SearchRequest request = search_request();
    std::string map;
    ranks_->share(status, request.program, request.arguments, map);
    if (status != code(ExitStatus::result)) return ExitStatus::result;
    if (!map.empty()) {
      std::string error;
      request.map = read_source_map(map, request.program, error);
    }
    work(*ranks_->worker(), request);
    return ExitStatus::result;
  }
  // A worker rank that waits for the inputs is told of a fault in them.
  auto refuse_ranks = [this](ExitStatus s) {
    if (!options_.mpi) return;
    int status = code(s);
    std::string none;
    ranks_->share(status, none, none, none);
  };
  try {
    if (const ExitStatus s = read_inputs(); s != ExitStatus::result) {
      refuse_ranks(s);
      return finish(s);
    }
  } catch (const std::bad_alloc&) {
    // An input or its compilation larger than the host's memory: the pool
    // was not built yet.
    program_text_.clear();
    program_text_.shrink_to_fit();
    arguments_text_.clear();
    arguments_text_.shrink_to_fit();
    err_.write("secdr-run: out of memory reading " +
               (options_.lisp ? std::string("and compiling ") : std::string()) +
               "the inputs\n");
    refuse_ranks(ExitStatus::out_of_memory);
    return finish(ExitStatus::out_of_memory);
  }
  if (const ExitStatus s = open_trace(); s != ExitStatus::result)
    return finish(s);
  try {
    if (options_.jobs != 0 || options_.mpi) return finish(run_search());
    return finish(run_machine());
  } catch (const Halt& halt) {
    interrupt_at_next_cycle = 0;
    return finish(failed(halt));
  }
}

ExitStatus CommandLineRun::run_machine() {
  const auto startup = std::chrono::steady_clock::now();
  // A pool that cannot be had, or inputs that do not fit it, fail in the
  // reading, also when a parallel search falls back on this run.
  phase_ = Phase::reading;
  prepared_ = build(options_.gc);
  startup_seconds_ = seconds_since(startup);
  PreparedRun& run = *prepared_;
  World& world = run.world;
  const CodePlaces* const places = run.places();
  // The structured traces name each cycle's place: the map's, or for code
  // without one, the place of its instruction in the code's own text (the
  // listing the page shows).
  const CodePlaces* trace_places = places;
  listing_.reset();
  if (places == nullptr && !options_.lisp &&
      (options_.view || (options_.trace && options_.trace_json)))
    trace_places = &listing_.emplace(
        run.code(), code_listing_map(source_name(), program_text_));

  // The diagnostics that need every cycle run the traced cycle; a plain
  // run keeps the program's own.
  const bool traced = options_.trace || options_.gc || options_.view;
  Observers observers;
  std::optional<GcReports> gc_reports;
  if (options_.gc) observers.add(gc_reports.emplace(err_));
  std::optional<TraceWriter> trace;
  if (options_.trace && !options_.trace_json)
    observers.add(trace.emplace(world.names, world.store, world.counters,
                                trace_out(), options_.trace_from,
                                options_.trace_count));
  if (trace && options_.trace_positions) trace->show_places(places);
  start_structured(world, observers, trace_places);
  InterruptWatch interrupt_watch(world.names);
  observers.add(interrupt_watch);
  RunDriver driver(world.machine);
  driver.limit(options_.max_cycles);
  if (traced) driver.observe(observers);
  std::optional<ChoicePath> path;
  if (options_.path) world.machine.follow(&path.emplace(*options_.path));

  phase_ = Phase::running;
  interrupt_at_next_cycle = traced ? 1 : 0;
  StringSink line;
  auto print_answer = [&](const Machine& stopped) {
    // A stop before the whole path is taken is no answer below it; the
    // answers the parallel search printed are not printed again; --count
    // prints none.
    if ((path && !path->consumed()) || ++found_ <= skip_answers_ ||
        options_.count) {
      take_console();
      return;
    }
    // Taking the result can fail too (S is not a pair), and printing it
    // (nesting too deep); neither is a failure of a cycle.
    phase_ = Phase::result;
    Exp* result = stopped.result();
    phase_ = Phase::printing;
    line.clear();
    run.print(line, result);
    phase_ = Phase::running;
    // The line and its end are written in one piece: when the host's
    // memory runs out, no answer is cut.
    line.write('\n');
    const std::string_view text = line.text();
    // What the console holds now is the machine's line for the stop; a
    // search of many answers would pile them up.
    take_console();
    trace_out().flush();
    err_.flush();
    for (StructuredTrace* s : structured())
      s->result(world.counters.total(), text.substr(0, text.size() - 1));
    out_.write(text);
    if (!out_.flush()) throw OutputFailed{};
    if (options_.output) results_ += text;
  };
  run_start_ = std::chrono::steady_clock::now();
  const auto start = run_start_;
  Driven driven;
  try {
    world.machine.set_kind(options_.machine);
    world.machine.load(run.code(), run.arglist());
    driven = drive(driver, world.machine, options_.all || options_.count,
                   options_.max_answers, print_answer);
  } catch (const Interrupted& interrupted) {
    run_seconds_ = seconds_since(start);
    interrupt_at_next_cycle = 0;
    take_console();
    trace_out().flush();
    const Ending end = ending(interrupted.signal_number);
    end_structured("interrupted", world.counters.total());
    err_.write(end.line);
    err_.write(in_cycle(interrupted.line) + "\n");
    err_.write(reports());
    return end.status;
  } catch (const OutputFailed&) {
    interrupt_at_next_cycle = 0;
    take_console();
    trace_out().flush();
    return ExitStatus::unwritable;  // finish() writes the reason
  }
  run_seconds_ = seconds_since(start);
  interrupt_at_next_cycle = 0;
  trace_out().flush();
  // Left on the console: the machine's line for the way it stopped.
  take_console();

  ExitStatus status = ExitStatus::result;
  const Machine& m = world.machine;
  const std::uint64_t cycles = world.counters.total();
  if (driven.end == End::answers && found_ == 0) {
    err_.write(
        "secdr-run: no answer: the run makes fewer choices than the "
        "path\n");
    status = ExitStatus::no_answer;
  }
  switch (driven.end) {
    case End::answers:
      break;
    case End::no_answer:
      err_.write("secdr-run: no answer: every choice failed\n");
      status = ExitStatus::no_answer;
      break;
    case End::breakpoint:
      // The machine's own line, then the two values it shows.
      line.clear();
      run.print(line, driven.last.first);
      line.write(' ');
      run.print(line, driven.last.second);
      err_.write(std::string(kBreakpointLine) + "\n" + line.text() + "\n");
      if (const SourcePlace* place = places ? places->before(m.C) : nullptr)
        err_.write(places->map().where(*place) + ": " +
                   in_procedure(places->map(), *place) + ": break\n");
      err_.write(
          in_cycle(std::to_string(cycles) + " $bkpt  " +
                   registers_text(world.names, {m.S, m.E, m.C, m.D, m.R})) +
          "\n");
      status = ExitStatus::breakpoint;
      break;
    case End::budget:
      err_.write("secdr-run: cycle limit reached after " +
                 std::to_string(cycles) + " cycles\n");
      err_.write(between_cycles(world, cycles + 1) + "\n");
      status = ExitStatus::cycle_limit;
      break;
  }
  if (options_.count &&
      (driven.end == End::answers || driven.end == End::no_answer)) {
    results_ = std::to_string(found_) + "\n";
    out_.write(results_);
  }
  end_structured(driven.end == End::answers      ? "result"
                 : driven.end == End::no_answer  ? "no_answer"
                 : driven.end == End::breakpoint ? "breakpoint"
                                                 : "cycle_limit",
                 cycles);
  err_.write(reports());
  if (status == ExitStatus::result && options_.output) {
    std::string error;
    if (!write_file_whole(*options_.output, results_, error)) {
      err_.write("secdr-run: " + error + "\n");
      status = ExitStatus::unwritable;
    }
  }
  return status;
}

SearchRequest CommandLineRun::search_request() const {
  SearchRequest request;
  request.cells = options_.cells;
  request.machine = options_.machine;
  request.lisp_notation = lisp_notation();
  request.print = !options_.count;
  request.max_answers = options_.max_answers;
  request.compiled = options_.lisp;
  request.drain = [] {
    take_console();
    take_out();
  };
  return request;
}

ExitStatus CommandLineRun::run_search() {
  SearchRequest request = search_request();
  request.program = program_text_;
  request.arguments = arguments_text_;
  request.map = map_;
  if (options_.mpi) {
    int status = code(ExitStatus::result);
    std::string map =
        map_ ? write_source_map(*map_, request.program) : std::string();
    ranks_->share(status, request.program, request.arguments, map);
  }
  // A fault of the inputs ends the run here, as a fault of reading them.
  auto replayer = std::make_unique<Replayer>(request, kProbeCells);
  if (options_.mpi)
    return merge(*ranks_->coordinator(), request, replayer.get(), nullptr);
  // The split is made before the workers start, and its world is given
  // back first, so that the fork copies no pool.
  const Split split = split_search(*replayer, split_target(options_.jobs));
  replayer.reset();
  return merge(*fork_workers(static_cast<int>(options_.jobs), request), request,
               nullptr, &split);
}

ExitStatus CommandLineRun::merge(CoordinatorLink& link,
                                 const SearchRequest& request,
                                 Replayer* replayer, const Split* made) {
  // No worker (one rank, or no process could be started): the search is
  // the one-process run.
  if (link.workers() == 0) return run_machine();
  // The exact machine's collector keeps what it marked for good, so where
  // one process runs out of cells depends on every sub-search before; a
  // worker starts each in a pool of its own and cannot promise that end.
  // The roomy machine frees all it does not reach, and a sub-search reaches
  // the same cells in a worker as in one process.
  if (request.machine == MachineKind::exact)
    err_.write(
        "secdr-run: on the exact machine each worker has a pool of its own: "
        "where one process would run out of cells, this search may go on and "
        "give more answers (--machine=roomy, or no --jobs, gives the output "
        "of one process)\n");
  const auto start = std::chrono::steady_clock::now();
  const Split split =
      made != nullptr
          ? *made
          : split_search(
                *replayer,
                split_target(static_cast<std::uint64_t>(link.workers())));
  phase_ = Phase::running;
  const bool print = request.print;
  Merged merged;
  Coordination how;
  // An ending signal only asks the merge to end, which it does at its next
  // look, with the answers complete in order printed; when it cannot in
  // time (a write that blocks), the handler ends the run itself.
  how.ending = &interrupt_requested;
  how.note = [this](const std::string& line) { err_.write_now(line + "\n"); };
  interrupt_at_next_cycle = 1;
  try {
    merged = coordinate(
        link, split, request,
        [&](const std::string& line) {
          out_.write(line);
          out_.write('\n');
          if (!out_.flush()) throw OutputFailed{};
          if (options_.output) {
            results_ += line;
            results_ += '\n';
          }
        },
        how);
  } catch (const OutputFailed&) {
    interrupt_at_next_cycle = 0;
    if (interrupt_requested != 0) end_interrupted(interrupt_requested);
    link.close();
    return ExitStatus::unwritable;  // finish() writes the reason
  }
  interrupt_at_next_cycle = 0;
  // Ended as the one-process run ends at a signal: its line and status.
  if (merged.kind == Merged::Kind::ended) end_interrupted(merged.signal);
  if (interrupt_requested != 0) end_interrupted(interrupt_requested);
  const double seconds = seconds_since(start);
  if (merged.kind == Merged::Kind::one_process) {
    // What the one-process run prints from here on is what it would have
    // printed: the answers before it are left out.
    if (merged.unsafe)
      err_.write(
          "secdr-run: a sub-search changed cells that a later one reads (a "
          "write that backtracking does not undo); the search goes on in one "
          "process\n");
    skip_answers_ = print ? merged.answers : 0;
    if (!print) results_.clear();
    return run_machine();
  }
  ExitStatus status = ExitStatus::result;
  if (options_.count) {
    results_ = std::to_string(merged.answers) + "\n";
    out_.write(results_);
  }
  if (merged.answers == 0) {
    err_.write("secdr-run: no answer: every choice failed\n");
    status = ExitStatus::no_answer;
  }
  if (options_.stats) {
    std::string text;
    auto line = [&text](const char* name, const std::string& value) {
      text.append(name).append(value).push_back('\n');
    };
    line("processes         = ", std::to_string(link.workers()));
    line("sub-searches      = ", std::to_string(merged.subsearches));
    line("cycles            = ", std::to_string(merged.cycles));
    line("replayed cycles   = ", std::to_string(merged.replayed));
    line("collections       = ", std::to_string(merged.collections));
    line("cells marked      = ", std::to_string(merged.marked));
    line("pool              = ",
         std::to_string(options_.cells.cells()) + " cells");
    line("run time          = ", fixed(seconds, 6) + " s");
    line("cycles per second = ",
         seconds > 0 ? fixed(static_cast<double>(merged.cycles) / seconds, 0)
                     : "-");
    err_.write(text);
  }
  if (status == ExitStatus::result && options_.output) {
    std::string error;
    if (!write_file_whole(*options_.output, results_, error)) {
      err_.write("secdr-run: " + error + "\n");
      status = ExitStatus::unwritable;
    }
  }
  return status;
}

ExitStatus CommandLineRun::failed(const Halt& halt) {
  trace_out().flush();
  // The failure's one line, from its Halt. With --gc, the reports written
  // since the last collection are passed on before it: the collection that
  // found no free cell wrote one.
  const std::string console = take_console();
  take_out();
  if (options_.gc && phase_ != Phase::reading) err_.write(console);
  // No run was prepared: the failure was the pool's, or the inputs'.
  if (phase_ == Phase::reading || !prepared_) {
    // The reader's message after the place it stopped at, in a code file
    // or in the arguments (a file, or the text of -a). The code compiled
    // from a source has no place of the user's to name.
    std::string where;
    std::string_view text;
    if (reading_ == Input::arguments) {
      where = arguments_name();
      text = arguments_text_;
    } else if (!options_.lisp) {
      where = options_.program;
      text = program_text_;
    }
    if (where == kStandardInputName) where = "<stdin>";
    std::string message(halt.message());
    // A source's argument list was read by the compiler, and the machine's
    // reader is given its own text for it: no place of the user's to name.
    if (options_.lisp && reading_ == Input::arguments && !halt.out_of_memory) {
      message = where + ": " + message;
    } else if (!where.empty() && !halt.out_of_memory) {
      // A pool too small for the inputs is no fault of their text.
      message = where + ":" + std::to_string(read_place_.line) + ":" +
                std::to_string(read_place_.column) + ": " + message +
                found_at(halt.kind, text, read_place_.offset);
    }
    err_.write(message + "\n");
    if (reading_ == Input::code && !halt.out_of_memory) suggest_lisp();
    if (halt.out_of_memory && !halt.no_pool) err_.write(larger_pool());
    return halt.out_of_memory ? ExitStatus::out_of_cells
                              : ExitStatus::invalid_input;
  }
  err_.write(std::string(halt.message()) + "\n");
  const std::uint64_t cycles = prepared_->world.counters.total();
  // The lines after the failure's own, made once: for the terminal and
  // for the structured traces, which carry them as the terminal has them.
  std::string state;
  const std::string report =
      phase_ == Phase::running ? failure_state(cycles, halt, state) : "";
  for (StructuredTrace* s : structured()) s->failure(halt.message(), report);
  end_structured(halt.out_of_memory ? "out_of_cells" : "failure", cycles);
  const std::string pool =
      halt.out_of_memory && !halt.no_pool ? larger_pool() : "";
  run_seconds_ = seconds_since(run_start_);
  const std::string text = reports();
  if (phase_ == Phase::running && cycles == 0 && !halt.out_of_memory)
    suggest_lisp();
  if (phase_ == Phase::running) {
    err_.write(report);
    err_.write(pool + state);
  } else {
    err_.write(pool);
    // The machine stopped; its registers are where it left them.
    const Machine& m = prepared_->world.machine;
    err_.write(
        "secdr-run: after cycle " + std::to_string(cycles) +
        (phase_ == Phase::result ? ", S holds no result:  "
                                 : ", the result nests too deep to print:  ") +
        registers_text(prepared_->world.names, {m.S, m.E, m.C, m.D, m.R}) +
        "\n");
  }
  err_.write(text);
  return halt.out_of_memory ? ExitStatus::out_of_cells
                            : ExitStatus::machine_failure;
}

void CommandLineRun::suggest_lisp() {
  if (options_.lisp) return;
  if (!lisp::reads_as_program(program_text_)) return;
  if (options_.program == kStandardInputName) {
    err_.write(
        "secdr-run: standard input reads as a program of the Lisp: give "
        "--lisp\n");
  } else {
    err_.write(
        "secdr-run: " + options_.program +
        " reads as a program of the Lisp: name it *.lisp or *.scm, or give "
        "--lisp\n");
  }
}

std::string CommandLineRun::failure_state(std::uint64_t cycles,
                                          const Halt& halt,
                                          std::string& state) const {
  if (cycles == 0) return "";
  // The failed run holds its state: the registers as the failed cycle
  // found them, or, when the fetch after the last cycle failed, as that
  // cycle left them.
  const World& world = prepared_->world;
  const Machine& m = world.machine;
  if (at_fetch(halt.kind)) {
    state = between_cycles(world, cycles + 1) + "\n";
  } else {
    const std::string line =
        failed_cycle_line(world.names, cycles, halt, m.failed_cycle());
    if (!line.empty()) state = in_cycle(line) + "\n";
  }
  // The source report names the instruction of the failing cycle, or the
  // call before a failed fetch.
  const CodePlaces* places = prepared_->places();
  return places
             ? places->failure_report(world.names, halt, m,
                                      &lisp::failure_words, &lisp::count_words)
             : "";
}

std::string CommandLineRun::reports() const {
  if (!prepared_) return "";
  std::string text;
  if (options_.histogram) {
    take_console();
    histogram(prepared_->world.counters);
    text += take_console();
  }
  if (options_.stats)
    text += stats_text(prepared_->world, startup_seconds_, run_seconds_);
  return text;
}

void CommandLineRun::start_structured(World& world, Observers& observers,
                                      const CodePlaces* places) {
  if (options_.trace && options_.trace_json) {
    json_trace_.start(std::make_unique<JsonTraceWriter>(
        world.names, world.store, trace_out(), options_.trace_from,
        options_.trace_count));
  }
  if (options_.view) {
    // A page that cannot be made is reported once the run is done.
    view_page_.emplace(*options_.view, options_.program);
    json_view_.start(std::make_unique<JsonTraceWriter>(
        world.names, world.store, view_page_->trace(), options_.view_from,
        options_.view_count));
  }
  for (StructuredTrace* s : structured()) {
    s->show_places(places);
    s->header(options_.program, options_.all);
    // The source of a run of machine code is its code.
    s->source(source_name(), options_.lisp ? source_text_ : program_text_);
    observers.add(*s);
  }
  if (json_view_.active()) {
    json_view_.limit_window(kViewPageCycles);
    json_view_.limit_bytes(kViewPageWindowBytes, kViewPageMostBytes);
  }
}

std::vector<StructuredTrace*> CommandLineRun::structured() {
  std::vector<StructuredTrace*> writers;
  if (json_trace_.active()) writers.push_back(&json_trace_);
  if (json_view_.active()) writers.push_back(&json_view_);
  return writers;
}

void CommandLineRun::end_structured(std::string_view how,
                                    std::uint64_t cycles) {
  for (StructuredTrace* s : structured()) s->end(how, cycles);
  // The writers refer to the world's tables, which a failed run replaces.
  json_trace_.stop();
  if (json_view_.active()) {
    view_done_ = true;
    view_cycles_ = cycles;
    json_view_.stop();
  }
}

ExitStatus CommandLineRun::write_view(ExitStatus status) {
  // A page whose trace has no end (its writer ran out of memory) is not
  // written: its file is given up.
  if (!view_done_) {
    view_page_.reset();
    return status;
  }
  // The page's window as asked for, and as far as a page holds: when the
  // run went past the one into the other, the page and the warning say so.
  const std::uint64_t from = options_.view_from;
  const std::uint64_t asked = options_.view_count;
  const std::uint64_t held =
      from > std::numeric_limits<std::uint64_t>::max() - (kViewPageCycles - 1)
          ? std::numeric_limits<std::uint64_t>::max()
          : from + (kViewPageCycles - 1);
  const StructuredTrace::Written& written = json_view_.written();
  if (written.over_bound) {
    view_page_.reset();
    err_.write("secdr-run: " + view_refused_line(*options_.view) + "\n");
    return status == ExitStatus::result ? ExitStatus::unwritable : status;
  }
  std::string note;
  if (written.cut_by_bytes) {
    note = view_bytes_note(from, written.last_cycle, view_cycles_);
    err_.write("secdr-run: " + note + "\n");
  } else if (view_cycles_ > held && (asked == 0 || asked > kViewPageCycles)) {
    note = view_window_note(from, held, view_cycles_);
    err_.write("secdr-run: " + note + "\n");
  }
  std::string error;
  if (!view_page_->finish(note, error)) {
    err_.write("secdr-run: " + error + "\n");
    if (status == ExitStatus::result) status = ExitStatus::unwritable;
  }
  view_page_.reset();
  return status;
}

ExitStatus CommandLineRun::finish(ExitStatus status) {
  // The result is known before the page is made: it goes out first.
  out_.flush();
  try {
    status = write_view(status);
  } catch (const std::bad_alloc&) {
    view_page_.reset();
    err_.write_now(
        "secdr-run: out of memory making the page of --view: no page "
        "written\n");
    if (status == ExitStatus::result) status = ExitStatus::out_of_memory;
  }
  status = report_ran_out(status);
  if (trace_file_ && !trace_file_->flush()) {
    // A trace that could not be written ends the run as a failed write,
    // unless the run had already failed otherwise.
    err_.write("secdr-run: " + trace_file_->error() + "\n");
    if (status == ExitStatus::result) status = ExitStatus::unwritable;
  }
  if (!out_.flush()) {
    err_.write("secdr-run: " + out_.error() + "\n");
    status = ExitStatus::unwritable;
  }
  // What a run that succeeds writes to standard error was asked for (the
  // trace, the collector's reports, the histogram, the statistics): when it
  // could not be written, the run failed. Its reason has nowhere to go.
  if (!err_.flush() && status == ExitStatus::result)
    status = ExitStatus::unwritable;
  return status;
}

}  // namespace

ExitStatus run(const Options& options, Ranks* ranks) {
  CommandLineRun run(options, ranks);
  return run.go();
}

}  // namespace secdr::runner
