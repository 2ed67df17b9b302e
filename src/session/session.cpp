// The session: the loop over typed items, the definitions, the runs on the
// machine and the commands.
#include "session/session.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "cells/cell_store.h"
#include "lisp/compiler.h"
#include "machine/counters.h"
#include "machine/cycle_policy.h"
#include "machine/machine.h"
#include "platform/halt.h"
#include "platform/streams.h"
#include "platform/text_sink.h"
#include "platform/whole_file.h"
#include "reader/name_table.h"
#include "reader/parser.h"
#include "reader/printer.h"
#include "runner/trace.h"
#include "session/interrupt.h"

namespace secdr::session {

namespace {

constexpr const char* kPrompt = "lisp> ";
constexpr const char* kContinuation = "  ... ";
constexpr const char* kTyped = "<stdin>";

// Thrown from the cycle's hook when the break key ends a run; caught where
// the run was started.
struct Interrupted {};

// While it lives, what is written to the console goes into a string: the
// pool's start-up report, the machine's stop lines and the collector's
// reports are not the session's business. A failure's line is taken back
// from it and shown.
class ConsoleCapture {
 public:
  ConsoleCapture() {
    streams().flush_all();
    streams().console().attach_string(&text_);
  }
  ~ConsoleCapture() { streams().console().attach_fd(STDERR_FILENO); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // The last line written, without its line end ("" when none).
  std::string last_line() {
    streams().console().flush();
    std::string_view text = text_;
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    const std::size_t start = text.rfind('\n');
    return std::string(
        start == std::string_view::npos ? text : text.substr(start + 1));
  }

 private:
  std::string text_;
};

// The text with each run of blanks and line ends made one blank, to name
// an expression in a note.
std::string one_line(std::string_view text) {
  std::string out;
  bool blank = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// True when `at` lies in `text`, typed from `start` on.
bool within(Position at, Position start, std::string_view text) {
  const auto lines = std::count(text.begin(), text.end(), '\n');
  const int last_line = start.line + static_cast<int>(lines);
  if (at.line < start.line || at.line > last_line) return false;
  if (at.line == start.line && at.column < start.column) return false;
  if (at.line == last_line) {
    const std::size_t last_start = text.rfind('\n');
    const int end_column = last_start == std::string_view::npos
                               ? start.column + static_cast<int>(text.size())
                               : static_cast<int>(text.size() - last_start);
    if (at.column >= end_column) return false;
  }
  return true;
}

}  // namespace

// One run on the machine: its own pool, name table and counters, kept after
// it stops so that try-again can go on from the state it stopped in. The
// collector writes no report; ,stats gives the count.
class Run final : public CycleHook {
 public:
  // Cycles run between two looks at the break key: a few milliseconds.
  static constexpr std::uint64_t kSlice = std::uint64_t{1} << 20;

  Run(std::int64_t cells, std::string_view expression)
      : store(static_cast<std::int32_t>(cells)),
        machine(store, names, counters),
        printer(names),
        expression_(one_line(expression)),
        traced_(*this) {
    store.heap().set_failure_hook(
        [this](std::uint16_t size) { return store.HeapFunc(size); });
    store.initmem();
    store.nil = makesymbol(store, names, "nil");
    store.set_reporting(false);
  }

  // Reads the compiled code and loads the machine with it and the empty
  // argument list.
  void load(std::string_view code) {
    Reader reader(store, names);
    Exp* program = reader.readtext(code, Echo::off);
    machine.load(program, store.nil);
  }

  // Runs from the start, or on with "$non" from where it stopped. Without
  // the trace the program's own cycle runs in slices, and the break key is
  // seen between two; with it every cycle passes the hook, which sees it.
  Outcome go(bool resume, bool trace) {
    if (trace) return resume ? machine.resume(traced_) : machine.eval(traced_);
    BudgetedCycle first(kSlice);
    Outcome outcome = resume ? machine.resume(first) : machine.eval(first);
    while (outcome.stop == Stop::budget) {
      if (interrupt_pending()) throw Interrupted{};
      BudgetedCycle slice(kSlice);
      outcome = machine.proceed(slice);
    }
    return outcome;
  }

  const std::string& expression() const { return expression_; }
  bool finished = false;  // no more values, or the run failed

  // The trace, in secdr-run's form. Cycles are numbered over the whole run,
  // whether the trace was on for all of it or not.
  void instruction(std::uint64_t, const Exp* instruction,
                   const Registers& registers) override {
    if (interrupt_pending()) throw Interrupted{};
    write_line(runner::state_line(names, counters.total() + 1, instruction,
                                  registers));
  }
  void collection() override {
    write_line("-- collection " + std::to_string(store.totals().collections) +
               ": marked " + std::to_string(store.last_marked()) +
               ", collected " + std::to_string(store.last_collected()));
  }
  void backtrack(const Registers& registers) override {
    write_line("-- backtrack: " + runner::registers_text(names, registers));
  }

  NameTable names;
  CellStore store;
  Counters counters;
  Machine machine;
  Printer printer;

 private:
  static void write_line(std::string line) {
    line += '\n';
    streams().console().write(line);
  }

  std::string expression_;
  TracedCycle traced_;
};

Session::Session(const Options& options, LineInput& input)
    : input_(input),
      cells_(options.cells),
      trace_(options.trace),
      machine_(options.machine) {}

Session::~Session() = default;

void Session::note(const std::string& text) const {
  Console& console = streams().console();
  console.write(";; ");
  console.write(text);
  console.write('\n');
}

void Session::report_error(const std::string& origin, Position where,
                           const std::string& message) const {
  Console& console = streams().console();
  console.write(origin + ":" + std::to_string(where.line) + ":" +
                std::to_string(where.column) + ": error: " + message + "\n");
}

Session::Compilation Session::compile(
    const std::vector<Definition>& definitions,
    const Source* expression) const {
  const ProgramText program = ProgramText::assemble(definitions, expression);
  lisp::Compiled result = lisp::compile(program.text(), kTyped);
  if (result.error) {
    return CompileFailure{
        program.locate(Position{result.error->line, result.error->column}),
        std::move(result.error->message)};
  }
  return std::move(result.code);
}

const std::string* Session::compiled(const Compilation& compilation) const {
  if (const auto* failure = std::get_if<CompileFailure>(&compilation)) {
    report_error(failure->at.origin, failure->at.where, failure->message);
    return nullptr;
  }
  return &std::get<std::string>(compilation);
}

std::optional<int> Session::load(const std::string& path) {
  std::string error;
  const std::optional<std::string> text = read_file(path, error);
  if (!text) {
    streams().console().write("secdr-lisp: " + error + "\n");
    return kExitUsage;
  }

  DatumReader reader;
  std::vector<Item> items;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    reader.feed(rest.substr(0, end), items);
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  reader.finish(items);
  for (const Item& item : items) {
    if (item.kind == Item::Kind::error) {
      report_error(path, item.where, item.text);
      return kExitCompileError;
    }
    const bool group = item.kind == Item::Kind::datum &&
                       classify(item.text).kind == Classified::Kind::group;
    for (const Item& element :
         group ? group_elements(item) : std::vector<Item>{item}) {
      const Classified what = classify(element.text);
      if (item.kind != Item::Kind::datum ||
          what.kind != Classified::Kind::definition) {
        report_error(path, element.where,
                     "a file loaded holds definitions only");
        return kExitCompileError;
      }
      definitions_.define(
          Definition{what.name, Source{element.text, path, element.where}});
    }
  }
  return std::nullopt;
}

std::optional<int> Session::check_loaded() {
  if (compiled(compile(definitions_.all(), nullptr)) == nullptr) {
    return kExitCompileError;
  }
  offer_names();
  return std::nullopt;
}

void Session::offer_names() {
  std::vector<std::string> names{"try-again"};
  for (const Definition& d : definitions_.all()) names.push_back(d.name);
  input_.set_completions(std::move(names));
}

void Session::define(const Item& item, const std::string& origin,
                     const std::string& name) {
  Definitions trial = definitions_;
  const bool replaces =
      trial.define(Definition{name, Source{item.text, origin, item.where}});
  // A name not defined yet may be defined next, as mutual recursion needs;
  // any other error refuses the definition, so that it cannot spoil every
  // later expression. A definition whose name cannot be found could never
  // be replaced. The compiler stops at its first error, so each name not
  // defined yet stands in as a placeholder and the check goes on: an error
  // of this definition is found even when an earlier one still waits for a
  // name.
  std::vector<std::string> pending;  // the names this definition waits for
  Definitions check = trial;
  for (;;) {
    const Compilation compilation = compile(check.all(), nullptr);
    const auto* failure = std::get_if<CompileFailure>(&compilation);
    if (failure == nullptr) break;
    constexpr std::string_view kUnbound = "unbound variable: ";
    const std::string missing = failure->message.rfind(kUnbound, 0) == 0
                                    ? failure->message.substr(kUnbound.size())
                                    : std::string();
    if (name.empty() || missing.empty() || check.defines(missing)) {
      report_error(failure->at.origin, failure->at.where, failure->message);
      return;
    }
    if (failure->at.origin == origin &&
        within(failure->at.where, item.where, item.text)) {
      pending.push_back(missing);
    }
    check.define(Definition{
        missing, Source{"(define " + missing + " '())", "<session>", {}}});
  }
  definitions_ = std::move(trial);
  offer_names();
  std::string text = (replaces ? "redefined " : "defined ") + name;
  if (!pending.empty()) {
    text += " (";
    for (std::size_t k = 0; k < pending.size(); ++k) {
      if (k > 0) text += k + 1 == pending.size() ? " and " : ", ";
      text += pending[k];
    }
    text += pending.size() == 1 ? " is" : " are";
    text += " not defined yet)";
  }
  note(text);
}

void Session::evaluate(const Source& expression) {
  run_.reset();
  const Compilation compilation = compile(definitions_.all(), &expression);
  const std::string* code = compiled(compilation);
  if (code == nullptr) return;
  std::unique_ptr<Run> run;
  {
    ConsoleCapture capture;
    try {
      run = std::make_unique<Run>(cells_, expression.text);
      run->machine.set_kind(machine_);
      run->load(*code);
    } catch (const Halt& halt) {
      // The code does not fit the pool or the name table: the reader's line
      // says which.
      if (halt.runtime_error) throw;
      const std::string line = capture.last_line();
      streams().console().write(line + "\n");
      return;
    }
  }
  run_ = std::move(run);
  go(false);
}

void Session::go(bool resume) {
  Run& run = *run_;
  std::optional<ConsoleCapture> capture;
  // With the trace on, everything the machine writes is shown as it comes.
  if (!trace_) capture.emplace();
  // The break key's flag is not cleared here: a press since the line was
  // read ends the run at its first look.
  try {
    // A machine failure ends the run, never the session: this is the
    // session's one catch of Halt besides the program's own. A failure's
    // line is the last one the console was given.
    const Outcome outcome = run.go(resume, trace_);
    switch (outcome.stop) {
      case Stop::stop:
        print_value(run, run.machine.result());
        return;
      case Stop::no_choice:
        run.finished = true;
        capture.reset();
        note("no more values");
        return;
      case Stop::breakpoint: {
        // "(break a b)" ends the run with its two values, after the
        // machine's own line.
        run.finished = true;
        if (capture) {
          const std::string line = capture->last_line();
          capture.reset();
          streams().console().write(line + "\n");
        }
        print_value(run, outcome.first, outcome.second);
        return;
      }
      case Stop::budget:
        // Run::go goes on after every slice, so no run stops here; the case
        // is named so that the switch covers every way a run stops.
        run.finished = true;
        return;
    }
  } catch (const Halt& halt) {
    run.finished = true;
    // A failed read or write of the session's own streams ends it; a
    // nesting too deep ends the run (its report is on standard output).
    if (halt.runtime_error &&
        halt.exit_code != static_cast<int>(RuntimeError::stack_overflow)) {
      throw;
    }
    if (capture && !halt.runtime_error) {
      const std::string line = capture->last_line();
      capture.reset();
      streams().console().write(line + "\n");
    }
  } catch (const Interrupted&) {
    run.finished = true;
    take_interrupt();
    capture.reset();
    note("interrupted");
  }
}

void Session::print_value(Run& run, const Exp* value, const Exp* second) {
  StringSink text;
  run.printer.printexp(text, value);
  if (second != nullptr) {
    text.write(' ');
    run.printer.printexp(text, second);
  }
  text.write('\n');
  streams().out().write(text.text());
}

void Session::try_again() {
  if (run_ == nullptr) {
    note("there is no expression to try again");
  } else if (run_->finished) {
    note("no more values of " + run_->expression());
  } else {
    go(true);
  }
}

void Session::show_stats() const {
  if (run_ == nullptr) {
    note("no run yet");
    return;
  }
  note(std::to_string(run_->counters.total()) + " cycles, " +
       std::to_string(run_->store.totals().collections) + " collections");
}

bool Session::command(const Item& item, const std::string& origin) {
  const auto parsed = parse_command(item);
  if (const auto* message = std::get_if<std::string>(&parsed)) {
    // A word that names no command is shown where it was typed, a bad
    // argument where the argument stands.
    report_error(origin, names_command(item.command) ? item.where : item.word,
                 *message);
    return true;
  }
  const Command& c = std::get<Command>(parsed);
  switch (c.kind) {
    case Command::Kind::code: {
      const Source expression{c.expression, origin, c.where};
      const Compilation compilation = compile(definitions_.all(), &expression);
      if (const std::string* code = compiled(compilation)) {
        Channel& out = streams().out();
        out.write(*code);
        if (!code->empty() && code->back() != '\n') out.write('\n');
      }
      return true;
    }
    case Command::Kind::stats:
      show_stats();
      return true;
    case Command::Kind::trace:
      if (c.has_argument) trace_ = c.on;
      note(std::string("the trace is ") + (trace_ ? "on" : "off"));
      return true;
    case Command::Kind::cells:
      if (c.has_argument) cells_ = c.cells;
      note("runs have a pool of " + std::to_string(cells_) + " cells");
      return true;
    case Command::Kind::machine:
      if (c.has_argument) machine_ = c.machine;
      note(std::string("runs use the ") +
           (machine_ == MachineKind::roomy ? "roomy" : "exact") + " machine");
      return true;
    case Command::Kind::help:
      streams().console().write(command_help());
      return true;
    case Command::Kind::quit:
      return false;
  }
  return true;
}

bool Session::handle(const Item& item, const std::string& origin) {
  switch (item.kind) {
    case Item::Kind::error:
      report_error(origin, item.where, item.text);
      return true;
    case Item::Kind::command:
      return command(item, origin);
    case Item::Kind::datum:
      break;
  }
  const Classified what = classify(item.text);
  switch (what.kind) {
    case Classified::Kind::definition:
      define(item, origin, what.name);
      break;
    case Classified::Kind::group:
      // Each definition of the group is kept as if typed alone.
      for (const Item& element : group_elements(item)) {
        const Classified inner = classify(element.text);
        if (inner.kind == Classified::Kind::definition) {
          define(element, origin, inner.name);
        } else {
          report_error(origin, element.where,
                       "a begin of definitions holds definitions only");
        }
      }
      break;
    case Classified::Kind::expression:
      evaluate(Source{item.text, origin, item.where});
      break;
    case Classified::Kind::try_again:
      try_again();
      break;
  }
  return true;
}

void Session::interact() {
  DatumReader reader;
  std::vector<Item> items;
  std::string line;
  for (;;) {
    const auto status =
        input_.read(reader.pending() ? kContinuation : kPrompt, line);
    if (status == LineInput::Status::interrupted) {
      // The break key at the prompt drops what was typed.
      reader.reset();
      continue;
    }
    if (status == LineInput::Status::too_long) {
      // The line is gone, and with it any datum it was part of; it still
      // counts, so that later places name their own lines.
      reader.reset();
      reader.feed("", items);
      report_error(kTyped, Position{reader.lines(), 1},
                   "a line of more than " +
                       std::to_string(LineInput::kMaxLine) +
                       " bytes is not read");
      continue;
    }
    if (status == LineInput::Status::end) {
      reader.finish(items);
    } else {
      reader.feed(line, items);
    }
    for (const Item& item : items) {
      if (!handle(item, kTyped)) return;
    }
    items.clear();
    if (status == LineInput::Status::end) {
      // At a terminal the prompt's line is ended before the shell's own.
      if (input_.at_terminal()) streams().console().write('\n');
      return;
    }
  }
}

int run_session(const Options& options) {
  install_interrupt_handler();
  streams().attach_process();
  int status = kExitOk;
  try {
    LineInput input(STDIN_FILENO);
    Session session(options, input);
    for (const std::string& file : options.files) {
      if (const auto failed = session.load(file)) {
        status = *failed;
        break;
      }
    }
    if (status == kExitOk && !options.files.empty()) {
      if (const auto failed = session.check_loaded()) status = *failed;
    }
    if (status == kExitOk) session.interact();
  } catch (const Halt& halt) {
    status = halt.exit_code;
  }
  try {
    streams().flush_all();
  } catch (const Halt& halt) {
    status = halt.exit_code;
  }
  return status;
}

}  // namespace secdr::session
