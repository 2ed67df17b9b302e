// The session: the loop over typed items, the definitions, the runs on the
// machine and the commands.
#include "session/session.h"

#include <unistd.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "cells/cell_store.h"
#include "host/answers.h"
#include "host/call_trace.h"
#include "host/code_listing.h"
#include "host/code_places.h"
#include "host/json_trace.h"
#include "host/larger_pool.h"
#include "host/observer.h"
#include "host/prepared_run.h"
#include "host/trace.h"
#include "host/view_page.h"
#include "host/world.h"
#include "lisp/compiler.h"
#include "lisp/count_words.h"
#include "lisp/definition_check.h"
#include "lisp/failure_words.h"
#include "lisp/procedure_names.h"
#include "machine/machine.h"
#include "platform/fd_io.h"
#include "platform/halt.h"
#include "platform/streams.h"
#include "platform/text_sink.h"
#include "platform/version.h"
#include "platform/whole_file.h"
#include "session/interrupt.h"

namespace secdr::session {

namespace {

constexpr const char* kPrompt = "lisp> ";
constexpr const char* kContinuation = "  ... ";
constexpr const char* kTyped = "<stdin>";
// The cycles of a run that ,view writes the state of: the last ones, so that
// a page of a long run stays small enough for a browser (about 220 bytes a
// cycle); the search tree, the answers and the collections are whole.
constexpr std::uint64_t kViewWindow = 100'000;
// What is said when the host's memory runs out: in an error's line, and as
// the line of a run that could not go on.
constexpr const char* kNoMemory = "out of memory";
constexpr const char* kNoMemoryLine = "secdr-lisp: out of memory";

// Thrown from the cycle's hook when the break key ends a run; caught where
// the run was started.
struct Interrupted {};

// While it lives, what is written to the console goes into a string and is
// dropped: the pool's start-up report, the machine's stop lines and the
// collector's reports are not the session's business. A failure is shown
// from its Halt, once the capture has ended.
class ConsoleCapture {
 public:
  ConsoleCapture() {
    streams().flush_all();
    streams().console().attach_string(&text_);
  }
  ~ConsoleCapture() { streams().console().attach_fd(STDERR_FILENO); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

 private:
  std::string text_;
};

// The console as a sink for the trace's lines.
class ConsoleSink final : public TextSink {
 public:
  void write(std::string_view text) override {
    streams().console().write(text);
  }
  void write(char c) override { streams().console().write(c); }
  void close() override {}
};

// Standard error itself, for the trace of calls: the run's console is
// captured then (the machine's own lines are not shown), and the console's
// buffer was written out when the capture began, so the lines come in
// order.
class StandardErrorSink final : public TextSink {
 public:
  void write(std::string_view text) override { write_all(STDERR_FILENO, text); }
  void write(char c) override { write_all(STDERR_FILENO, {&c, 1}); }
  void close() override {}
};

// Ends a traced run at its next cycle when the break key was pressed.
class BreakKeyWatch final : public RunObserver {
 public:
  void instruction(std::uint64_t, const Exp*, const Registers&) override {
    if (interrupt_pending()) throw Interrupted{};
  }
};

void write_line(std::string_view line) {
  Console& console = streams().console();
  console.write(line);
  console.write('\n');
}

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

// The places of `map`, made for the assembled program, where they were
// typed. A place in the session's main is the expression's own, at top
// level.
SourceMap typed_places(const SourceMap& map, const ProgramText& program,
                       const Source* expression) {
  SourceMap out;
  std::vector<std::int32_t> files(map.files.size());
  for (std::size_t k = 0; k < map.files.size(); ++k)
    files[k] = k == 0 ? -1 : out.file_index(map.files[k]);
  // Each procedure's index in `out`, found once (-2: not yet); a program
  // of many procedures would otherwise look each name up again at every
  // place.
  std::vector<std::int32_t> procs(map.procs.size(), -2);
  const auto proc_index = [&](const SourcePlace& p) {
    std::int32_t& known = procs[static_cast<std::size_t>(p.proc)];
    if (known == -2) known = out.proc_index(map.proc(p));
    return known;
  };
  out.places.reserve(map.places.size());
  for (const SourcePlace& p : map.places) {
    SourcePlace q;
    if (p.known()) {
      const std::string_view proc = map.proc(p);
      q.line = p.line;
      q.column = p.column;
      q.call = p.call;
      if (p.file == 0) {
        const Located at = program.locate(Position{p.line, p.column});
        q.file = out.file_index(at.origin);
        q.line = at.where.line;
        q.column = at.where.column;
        const bool in_expression =
            expression != nullptr && at.origin == expression->origin &&
            within(at.where, expression->where, expression->text);
        if (!(proc == "main" && in_expression) && !proc.empty())
          q.proc = proc_index(p);
      } else {
        q.file = files[static_cast<std::size_t>(p.file)];
        if (!proc.empty()) q.proc = proc_index(p);
      }
    }
    out.places.push_back(q);
  }
  return out;
}

}  // namespace

// The evaluation of one expression on the machine: its own prepared run,
// kept after it stops so that try-again can go on from the state it stopped
// in. The collector writes no report; ,stats gives the count.
class EvaluationRun {
  // Declared first: `world` below is its world.
  PreparedRun prepared_;

 public:
  // Cycles run between two looks at the break key: a few milliseconds.
  static constexpr std::uint64_t kSlice = std::uint64_t{1} << 20;

  EvaluationRun(PoolSize cells, MachineKind kind, Notation notation,
                std::string_view expression)
      : prepared_(cells, notation, false, kind),
        world(prepared_.world),
        expression_(one_line(expression)),
        driver_(world.machine),
        trace_(world.names, world.store, world.counters, console_),
        calls_(world.names, standard_error_, &lisp::shown_procedure_name) {
    driver_.slice(kSlice, [] {
      if (interrupt_pending()) throw Interrupted{};
    });
    observers_.add(watch_);
    observers_.add(trace_);
    call_observers_.add(watch_);
    call_observers_.add(calls_);
  }

  // Reads the compiled code and loads the machine with it and the empty
  // argument list.
  void load(std::string_view code, const SourceMap& map) {
    code_ = code;
    map_ = map;
    prepared_.show_procedures_by(&lisp::shown_procedure_name);
    prepared_.read_code(code, &map_);
    calls_.follow(prepared_.places());
    world.machine.load(prepared_.code(), prepared_.arglist());
  }

  // The run's code read again into a world of its own, on the same kind of
  // machine, to be run as far as the run went with an observer beside the
  // break key's watch: for ,view, whose page shows the trace of the run's
  // last cycles, which the run itself did not record. Built while the
  // console is captured.
  struct Replay {
    Replay(const EvaluationRun& run, PoolSize cells)
        : prepared(cells, run.prepared_.notation(), false,
                   run.world.machine.kind()),
          world(prepared.world),
          driver(world.machine) {
      world.machine.set_kind(run.world.machine.kind());
      prepared.show_procedures_by(&lisp::shown_procedure_name);
      prepared.read_code(run.code_, &run.map_);
    }
    // Loads the machine; every cycle up to `cycles` passes `observer`.
    void start(RunObserver& observer, std::uint64_t cycles) {
      observers.add(watch);
      observers.add(observer);
      driver.limit(cycles);
      driver.observe(observers);
      world.machine.load(prepared.code(), prepared.arglist());
    }

    PreparedRun prepared;
    World& world;
    RunDriver driver;
    BreakKeyWatch watch;
    Observers observers;
  };

  // The failure's source report, read from the failed run itself: the
  // place of the instruction that failed and the calls on D
  // (host/failure.h).
  std::string failure_report(const Halt& halt) const {
    if (world.counters.total() == 0) return "";
    return prepared_.places()->failure_report(world.names, halt, world.machine,
                                              &lisp::failure_words,
                                              &lisp::count_words);
  }

  // The page of the run so far, written to `page` as it is made: the code
  // run again in a world of its own, first value and every try-again,
  // exactly as far as this run went, with the structured trace of its last
  // `window` cycles (0: all of them), the values in the run's notation.
  // `source` is shown beside the code.
  void write_view_page(ViewPageFile& page, PoolSize cells,
                       std::string_view source, std::uint64_t window) {
    const std::uint64_t cycles = world.counters.total();
    const ConsoleCapture capture;
    Replay replay(*this, cells);
    World& w = replay.world;
    const std::uint64_t from =
        window == 0 || cycles <= window ? 1 : cycles - window + 1;
    JsonTraceWriter json(w.names, w.store, page.trace(), from, 0);
    json.header(expression_, true);
    json.source(kTyped, source);
    replay.start(json, cycles);
    std::string how = "result";
    try {
      Outcome o = replay.driver.first();
      for (; o.stop == Stop::stop; o = replay.driver.next()) {
        StringSink value;
        replay.prepared.print(value, w.machine.result());
        json.result(w.counters.total(), value.text());
      }
      if (o.stop == Stop::breakpoint) how = "breakpoint";
    } catch (const Halt& halt) {
      // The report the session printed, read from the replay as the run
      // itself was read.
      const CodePlaces* places = replay.prepared.places();
      json.failure(
          halt.message(),
          places != nullptr && w.counters.total() > 0
              ? places->failure_report(w.names, halt, w.machine,
                                       &lisp::failure_words, &lisp::count_words)
              : "");
      how = halt.out_of_memory ? "out_of_cells" : "failure";
    }
    json.end(how, w.counters.total());
  }

  // Writes e in the run's notation.
  void print(TextSink& out, const Exp* e) { prepared_.print(out, e); }
  const CodePlaces& places() const { return *prepared_.places(); }

  // Runs from the start, or on with "$non" from where it stopped. Without
  // the trace the program's own cycle runs in slices, and the break key is
  // seen between two; with it every cycle passes the observers, which see
  // it. The trace is in secdr-run's form, its cycles numbered over the
  // whole run, whether the trace was on for all of it or not.
  Outcome go(bool resume, TraceLevel trace) {
    if (trace == TraceLevel::cycles) {
      driver_.observe(observers_);
    } else if (trace == TraceLevel::calls) {
      driver_.observe(call_observers_);
    } else {
      driver_.unobserve();
    }
    return resume ? driver_.next() : driver_.first();
  }

  const std::string& expression() const { return expression_; }
  bool finished = false;  // no more values, or the run failed

  World& world;  // the prepared run's

 private:
  std::string expression_;
  std::string code_;
  SourceMap map_;
  RunDriver driver_;
  ConsoleSink console_;
  StandardErrorSink standard_error_;
  BreakKeyWatch watch_;
  TraceWriter trace_;
  CallTrace calls_;
  Observers observers_;
  Observers call_observers_;
};

Session::Session(const Options& options, LineInput& input)
    : input_(input),
      cells_(options.cells),
      trace_(options.trace ? TraceLevel::cycles : TraceLevel::off),
      machine_(options.machine),
      machine_notation_(options.machine_notation) {
  offer_names();
}

Session::~Session() = default;

std::string Session::pool_note() const {
  std::string text =
      "runs have a pool of " + std::to_string(cells_.cells()) + " cells";
  // The roomy machine's pool that nobody named starts at that size and
  // grows, up to a bound of its own.
  if (machine_ == MachineKind::roomy && !cells_.named())
    text += ", which grows up to " +
            std::to_string(cells_.growth_bound().cells()) + " as runs need";
  return text;
}

void Session::note(const std::string& text) const {
  Console& console = streams().console();
  console.write(";; ");
  console.write(text);
  console.write('\n');
}

void Session::report_error(const std::string& origin, Position where,
                           const std::string& message) const {
  failed_ = true;
  Console& console = streams().console();
  console.write(origin + ":" + std::to_string(where.line) + ":" +
                std::to_string(where.column) + ": error: " + message + "\n");
}

Session::Compilation Session::compile(
    const std::vector<Definition>& definitions,
    const Source* expression) const {
  return compile(ProgramText::assemble(definitions, expression), expression);
}

Session::Compilation Session::compile(
    const std::vector<const Definition*>& definitions,
    const Source* expression) const {
  return compile(ProgramText::assemble(definitions, expression), expression);
}

Session::Compilation Session::compile(const ProgramText& program,
                                      const Source* expression) {
  lisp::Compiled result = lisp::compile(program.text(), kTyped);
  if (result.error) {
    return CompileFailure{
        program.locate(Position{result.error->line, result.error->column}),
        std::move(result.error->message), std::move(result.error->unbound)};
  }
  return Code{std::move(result.code),
              typed_places(result.map, program, expression)};
}

const Session::Code* Session::compiled(const Compilation& compilation) const {
  if (const auto* failure = std::get_if<CompileFailure>(&compilation)) {
    report_error(failure->at.origin, failure->at.where, failure->message);
    // What a user who tries to leave the session that way means.
    if (failure->unbound == "exit" || failure->unbound == "quit")
      streams().console().write(";; ,quit ends the session\n");
    return nullptr;
  }
  return &std::get<Code>(compilation);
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
  // Checked one at a time when that tells; the whole program is compiled
  // for what it cannot tell alone and for the report of a fault, which
  // names the first one in the program's order.
  const lisp::DefinitionChecker* kept = checker();
  const bool alone = kept != nullptr && !kept->waiting();
  if (!alone && compiled(compile(definitions_.all(), nullptr)) == nullptr) {
    return kExitCompileError;
  }
  offer_names();
  return std::nullopt;
}

void Session::offer_names() {
  // Only the line editor completes names; without it the list would cost
  // each definition the length of all of them. The names a user may type:
  // the language's own, the commands, and the definitions so far.
  if (!input_.editing()) return;
  static const std::vector<std::string> predefined = lisp::predefined_names();
  std::vector<std::string> names = predefined;
  names.emplace_back("try-again");
  for (std::string& word : command_words()) names.push_back(std::move(word));
  for (const Definition& d : definitions_.all()) names.push_back(d.name);
  input_.set_completions(std::move(names));
}

// The note for a definition kept: its name, and the names it waits for.
void Session::defined(const std::string& name, bool replaces,
                      const std::vector<std::string>& pending) {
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

lisp::DefinitionChecker* Session::checker() {
  if (checker_ && checked_version_ != definitions_.version()) {
    // Definitions were kept another way (a file loaded, the whole program).
    checker_.reset();
  }
  if (!checker_ && unchecked_version_ != definitions_.version()) {
    // Built again from every definition kept, in their order; when one of
    // them is not accepted alone, not again until the definitions change.
    checker_ = std::make_unique<lisp::DefinitionChecker>();
    for (const Definition& d : definitions_.all()) {
      if (checker_->add(d.source.text).outcome !=
          lisp::DefinitionCheck::Outcome::accepted) {
        checker_.reset();
        unchecked_version_ = definitions_.version();
        return nullptr;
      }
    }
    checked_version_ = definitions_.version();
  }
  return checker_.get();
}

std::vector<const Definition*> Session::reached_by(const Source& expression) {
  const std::vector<Definition>& all = definitions_.all();
  std::vector<const Definition*> reached;
  lisp::DefinitionChecker* kept = checker();
  if (kept == nullptr || kept->count() != static_cast<int>(all.size()))
    return reached_by_words(expression);
  for (const int k : kept->reached_by(expression.text))
    reached.push_back(&all[static_cast<std::size_t>(k)]);
  return reached;
}

std::vector<const Definition*> Session::reached_by_words(
    const Source& expression) const {
  const std::vector<Definition>& all = definitions_.all();
  const std::size_t n = all.size();
  // The definitions that each one's words name, found when first asked.
  std::vector<std::vector<int>> uses(n);
  std::vector<bool> listed(n, false);
  const auto uses_of = [&](std::size_t k) -> const std::vector<int>& {
    if (!listed[k]) {
      listed[k] = true;
      for (const std::string& word : words_of(all[k].source.text)) {
        const int d = definitions_.find(word);
        if (d >= 0 && static_cast<std::size_t>(d) != k) uses[k].push_back(d);
      }
    }
    return uses[k];
  };
  std::vector<bool> in(n, false);
  std::vector<std::size_t> work;
  const auto add = [&](std::size_t k) {
    if (in[k]) return;
    in[k] = true;
    work.push_back(k);
    while (!work.empty()) {
      const std::size_t next = work.back();
      work.pop_back();
      for (const int d : uses_of(next)) {
        if (in[static_cast<std::size_t>(d)]) continue;
        in[static_cast<std::size_t>(d)] = true;
        work.push_back(static_cast<std::size_t>(d));
      }
    }
  };
  // A main of the user's holds the others; a name of the language's own
  // changes how the rest expands, wherever its name is written or not.
  for (std::size_t k = 0; k < n; ++k) {
    const std::string& name = all[k].name;
    if (name.empty() || name == "main" || lisp::changes_expansion(name)) add(k);
  }
  for (const std::string& word : words_of(expression.text)) {
    const int d = definitions_.find(word);
    if (d >= 0) add(static_cast<std::size_t>(d));
  }
  // Any value that names one of them, directly or through others, may act
  // on it as the program starts.
  for (bool more = true; more;) {
    more = false;
    for (std::size_t k = 0; k < n; ++k) {
      if (in[k] || defines_procedure(all[k].source.text)) continue;
      std::vector<bool> seen(n, false);
      std::vector<std::size_t> from{k};
      seen[k] = true;
      bool reaches = false;
      while (!from.empty() && !reaches) {
        const std::size_t next = from.back();
        from.pop_back();
        for (const int d : uses_of(next)) {
          const auto u = static_cast<std::size_t>(d);
          if (in[u]) reaches = true;
          if (!seen[u]) {
            seen[u] = true;
            from.push_back(u);
          }
        }
      }
      if (reaches) {
        add(k);
        more = true;
      }
    }
  }
  std::vector<const Definition*> reached;
  for (std::size_t k = 0; k < n; ++k)
    if (in[k]) reached.push_back(&all[k]);
  return reached;
}

bool Session::define_alone(const Item& item, const std::string& origin,
                           const std::string& name) {
  if (checker() == nullptr) return false;
  const lisp::DefinitionCheck check = checker_->add(item.text);
  switch (check.outcome) {
    case lisp::DefinitionCheck::Outcome::whole_program:
      return false;
    case lisp::DefinitionCheck::Outcome::refused: {
      const Position at{check.pos.line, check.pos.column};
      if (check.in < 0) {
        const Located where = locate_in(Source{"", origin, item.where}, at);
        report_error(where.origin, where.where, check.message);
      } else {
        const Source& in =
            definitions_.all()[static_cast<std::size_t>(check.in)].source;
        const Located where = locate_in(in, at);
        report_error(where.origin, where.where, check.message);
      }
      return true;
    }
    case lisp::DefinitionCheck::Outcome::accepted:
      break;
  }
  const bool replaces = definitions_.define(
      Definition{name, Source{item.text, origin, item.where}});
  checked_version_ = definitions_.version();
  defined(name, replaces, check.pending);
  return true;
}

void Session::define(const Item& item, const std::string& origin,
                     const std::string& name) {
  // A definition is checked alone against those kept when that tells what
  // the whole program would; otherwise the whole program is compiled.
  if (!name.empty() && define_alone(item, origin, name)) return;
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
    const std::string& missing = failure->unbound;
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
  defined(name, replaces, pending);
}

void Session::evaluate(const Source& expression) {
  run_.reset();
  unstarted_.clear();
  const Compilation compilation = compile(reached_by(expression), &expression);
  const Code* code = compiled(compilation);
  if (code == nullptr) return;
  std::unique_ptr<EvaluationRun> run;
  std::string failure;
  bool out_of_cells = false;
  {
    ConsoleCapture capture;
    try {
      run = std::make_unique<EvaluationRun>(
          cells_, machine_,
          machine_notation_ ? Notation::machine : Notation::lisp,
          expression.text);
      run->world.machine.set_kind(machine_);
      run->load(code->text, code->map);
    } catch (const Halt& halt) {
      // No pool could be had, or the code does not fit the pool or the
      // name table: the line says which.
      if (halt.runtime_error) throw;
      failure = halt.message();
      out_of_cells = halt.out_of_memory && !halt.no_pool;
    } catch (const std::bad_alloc&) {
      // The pool's own tables do not fit the host's memory: the pool goes
      // with the run's world.
      run.reset();
      failure = kNoMemoryLine;
    }
  }
  if (!failure.empty()) {
    failed_ = true;
    // The expression ran no cycle; ,stats and try-again say so.
    if (run) {
      run->finished = true;
      run_ = std::move(run);
    } else {
      unstarted_ = one_line(expression.text);
    }
    write_line(failure);
    if (out_of_cells)
      note(larger_pool_note(pool_bound(), nullptr, "the code does not fit",
                            ",cells"));
    return;
  }
  run_ = std::move(run);
  go(false);
}

Session::Went Session::go(bool resume) {
  EvaluationRun& run = *run_;
  std::optional<ConsoleCapture> capture;
  // With the trace on, everything the machine writes is shown as it comes.
  if (trace_ != TraceLevel::cycles) capture.emplace();
  // The break key's flag is not cleared here: a press since the line was
  // read ends the run at its first look.
  try {
    // A machine failure ends the run, never the session: this is the
    // session's one catch of Halt besides the program's own.
    const Outcome outcome = run.go(resume, trace_);
    switch (outcome.stop) {
      case Stop::stop:
        // The capture ends first: a failed write of the value is reported
        // on the console.
        capture.reset();
        print_value(run, run.world.machine.result());
        return Went::value;
      case Stop::no_choice:
        run.finished = true;
        capture.reset();
        if (!counting_) note("no more values");
        return Went::no_more;
      case Stop::breakpoint: {
        // "(break a b)" ends the run with its two values, after the
        // machine's own line.
        run.finished = true;
        if (capture && !quiet_) {
          capture.reset();
          write_line(kBreakpointLine);
        }
        print_value(run, outcome.first, outcome.second);
        if (const SourcePlace* place =
                run.places().before(run.world.machine.C)) {
          const SourceMap& map = run.places().map();
          write_line(map.where(*place) + ": " + in_procedure(map, *place) +
                     ": break");
        }
        return Went::value;
      }
      case Stop::budget:
        // EvaluationRun::go goes on after every slice, so no run stops here;
        // the case is named so that the switch covers every way a run stops.
        run.finished = true;
        return Went::ended;
    }
  } catch (const Halt& halt) {
    run.finished = true;
    failed_ = true;
    // A failed read or write of the session's own streams ends it; a
    // nesting too deep ends the run (its report is on standard output).
    if (halt.runtime_error &&
        halt.exit_code != static_cast<int>(RuntimeError::stack_overflow)) {
      throw;
    }
    if (!halt.runtime_error) {
      capture.reset();
      write_line(halt.message());
      report_failure(run, halt);
    }
  } catch (const Interrupted&) {
    run.finished = true;
    take_interrupt();
    capture.reset();
    note("interrupted");
  } catch (const std::bad_alloc&) {
    // The collector's tables or the printed value outgrew the host's
    // memory: the run ends, the session goes on.
    run.finished = true;
    failed_ = true;
    capture.reset();
    write_line(kNoMemoryLine);
  }
  return Went::ended;
}

void Session::report_failure(EvaluationRun& run, const Halt& halt) {
  streams().console().write(run.failure_report(halt));
  if (!halt.out_of_memory || halt.no_pool) return;
  note(larger_pool_note(pool_bound(), &run.world.store, "the code does not fit",
                        ",cells"));
}

void Session::print_value(EvaluationRun& run, const Exp* value,
                          const Exp* second) {
  if (quiet_) return;
  StringSink text;
  run.print(text, value);
  if (second != nullptr) {
    text.write(' ');
    run.print(text, second);
  }
  text.write('\n');
  streams().out().write(text.text());
}

void Session::view(const std::string& file, const std::string& origin,
                   Position where) {
  if (!have_viewer()) {
    note(
        "this build has no viewer (,view needs Node.js, esbuild and "
        "d3-hierarchy when secdr-lisp is built)");
    return;
  }
  if (run_ == nullptr) {
    note("no run yet");
    return;
  }
  // Beside the code: the definitions kept, then the expression.
  std::string source;
  for (const Definition& d : definitions_.all()) {
    source += d.source.text;
    source += '\n';
  }
  source += run_->expression();
  source += '\n';
  // Until finished the page is under a temporary name, removed when the
  // replay is interrupted.
  ViewPageFile page(file, run_->expression());
  try {
    run_->write_view_page(page, cells_, source, kViewWindow);
  } catch (const Interrupted&) {
    take_interrupt();
    note("interrupted");
    return;
  }
  std::string error;
  if (!page.finish("", error)) {
    report_error(origin, where, error);
    return;
  }
  note("wrote " + file);
}

void Session::try_again() {
  if (run_ == nullptr && !unstarted_.empty()) {
    note("no more values of " + unstarted_);
  } else if (run_ == nullptr) {
    note("there is no expression to try again");
  } else if (run_->finished) {
    note("no more values of " + run_->expression());
  } else {
    go(true);
  }
}

void Session::more_values(std::uint64_t limit, bool print) {
  if (run_ == nullptr || run_->finished) {
    try_again();
    return;
  }
  const std::uint64_t start = run_->world.counters.total();
  std::uint64_t values = 0;
  Went went = Went::value;
  quiet_ = !print;
  counting_ = true;
  // A value that ends the run, as (break a b) does, is its last.
  while (went == Went::value && !run_->finished &&
         (limit == 0 || values < limit)) {
    // A value can come in fewer cycles than a slice, whose end is where a
    // run looks at the break key: it is looked at between values too, and
    // ends the run as it ends any run.
    if (take_interrupt()) {
      run_->finished = true;
      note("interrupted");
      went = Went::ended;
      break;
    }
    went = go(true);
    if (went == Went::value) ++values;
  }
  quiet_ = false;
  counting_ = false;
  std::string text =
      std::to_string(values) + (values == 1 ? " value in " : " values in ") +
      std::to_string(run_->world.counters.total() - start) + " cycles";
  if (went == Went::no_more) text += "; no more values";
  note(text);
}

bool Session::load_typed(const std::string& path) {
  // A file that loads itself would never end.
  constexpr int kMaxLoadDepth = 32;
  if (load_depth_ >= kMaxLoadDepth) {
    failed_ = true;
    streams().console().write("secdr-lisp: " + path +
                              ": ,load within ,load more than " +
                              std::to_string(kMaxLoadDepth) + " deep\n");
    return true;
  }
  std::string error;
  const std::optional<std::string> text = read_file(path, error);
  if (!text) {
    failed_ = true;
    streams().console().write("secdr-lisp: " + error + "\n");
    return true;
  }
  DatumReader reader;
  std::vector<Item> items;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    reader.feed(line, items);
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  reader.finish(items);
  ++load_depth_;
  bool go_on = true;
  // The break key that ends a run of the file ends the file's reading too.
  const std::uint64_t breaks = interrupts_taken();
  for (std::size_t k = 0; go_on && k < items.size(); ++k) {
    go_on = handle(items[k], path);
    if (go_on && k + 1 < items.size() && interrupts_taken() != breaks) {
      note("the rest of " + path + " is not read");
      break;
    }
  }
  --load_depth_;
  return go_on;
}

void Session::show_stats() const {
  if (run_ == nullptr && !unstarted_.empty()) {
    // The last expression failed before its first cycle, with no pool.
    note("0 cycles, 0 collections");
    return;
  }
  if (run_ == nullptr) {
    note("no run yet");
    return;
  }
  note(std::to_string(run_->world.counters.total()) + " cycles, " +
       std::to_string(run_->world.store.totals().collections) + " collections");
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
      const Compilation compilation =
          compile(reached_by(expression), &expression);
      if (const Code* code = compiled(compilation))
        streams().out().write(code_with_places(code->text, code->map));
      return true;
    }
    case Command::Kind::stats:
      show_stats();
      return true;
    case Command::Kind::trace:
      if (c.has_argument) trace_ = c.trace;
      note(trace_ == TraceLevel::cycles  ? "the trace is on"
           : trace_ == TraceLevel::calls ? "the trace is on, of calls"
                                         : "the trace is off");
      return true;
    case Command::Kind::cells:
      if (c.has_argument) cells_ = c.cells;
      note(pool_note());
      return true;
    case Command::Kind::machine:
      if (c.has_argument) machine_ = c.machine;
      note(std::string("runs use the ") +
           (machine_ == MachineKind::roomy ? "roomy" : "exact") + " machine");
      return true;
    case Command::Kind::load:
      return load_typed(c.file);
    case Command::Kind::view:
      view(c.file, origin, item.where);
      return true;
    case Command::Kind::all:
      more_values(0, true);
      return true;
    case Command::Kind::next:
      more_values(c.count, true);
      return true;
    case Command::Kind::count:
      more_values(0, false);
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
  try {
    return handle_item(item, origin);
  } catch (const std::bad_alloc&) {
    // A definition, an expression or its compilation larger than the
    // host's memory: it is dropped with the report, and the session goes
    // on with what it held before.
    report_error(origin, item.where, kNoMemory);
    return true;
  }
}

bool Session::handle_item(const Item& item, const std::string& origin) {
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
  if (input_.at_terminal()) {
    note(std::string("secdr-lisp ") + std::string(kVersion) +
         ": ,help lists the commands, Ctrl-D ends the session");
  }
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
    try {
      if (status == LineInput::Status::end) {
        reader.finish(items);
      } else {
        reader.feed(line, items);
      }
    } catch (const std::bad_alloc&) {
      // A datum too large for the host's memory goes as a line too long
      // does; its memory is given back.
      items.clear();
      line = std::string();
      reader.reset();
      report_error(kTyped, Position{reader.lines(), 1}, kNoMemory);
      if (status == LineInput::Status::end) return;
      continue;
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
  // The session shows each failure itself, from the Halt that ends the run.
  set_failures_on_console(false);
  int status = kExitOk;
  try {
    LineInput input(STDIN_FILENO);
    if (options.history) input.keep_history(History::default_path());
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
    if (status == kExitOk) {
      session.interact();
      // A script learns that something it asked for went wrong.
      if (!input.at_terminal() && session.failed()) status = kExitFailed;
    }
  } catch (const Halt& halt) {
    status = halt.exit_code;
  } catch (const std::bad_alloc&) {
    // Outside an expression: while the files were loaded and checked.
    streams().console().write(std::string("secdr-lisp: ") + kNoMemory + "\n");
    status = kExitNoMemory;
  }
  try {
    streams().flush_all();
  } catch (const Halt& halt) {
    status = halt.exit_code;
  }
  return status;
}

}  // namespace secdr::session
