// The front end of the playground page: the calls that the page's worker
// makes of the WebAssembly module, over the same library as secdr-run and
// secdr-lisp. A program is compiled (a source of the Lisp) or taken as it
// is (machine code), then run as a SteppedRun (host/stepped_run.h) in
// slices that the worker asks for one at a time, so that the page can stop
// it between two; any window of its cycles is written as the structured
// trace for the page's viewer.
//
// Each call returns its answer as one JSON object (a window: JSON Lines),
// held until the next call. Nothing of the page reaches the machine but
// through these calls, and no input ends in anything but an answer: every
// Halt and every failure to get memory is caught here.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "host/code_listing.h"
#include "host/code_places.h"
#include "host/failure.h"
#include "host/json_trace.h"
#include "host/prepared_run.h"
#include "host/stepped_run.h"
#include "host/trace.h"
#include "lisp/compiler.h"
#include "lisp/count_words.h"
#include "lisp/failure_words.h"
#include "lisp/procedure_names.h"
#include "platform/halt.h"
#include "platform/streams.h"
#include "platform/text_sink.h"

namespace secdr {

namespace {

// The names a source, a code and an argument list are shown under.
constexpr std::string_view kSourceName = "program.scm";
constexpr std::string_view kCodeName = "program";
constexpr std::string_view kArgumentsName = "arguments";
// The most cycles of one window.
constexpr std::uint64_t kMostCycles = 100'000;
// What the checkpoints of one run may take.
constexpr std::uint64_t kCheckpointBytes = std::uint64_t{256} << 20;

// A JSON object built a field at a time.
class Json {
 public:
  Json& text(std::string_view key, std::string_view value) {
    field(key);
    append_json_string(out_, value);
    return *this;
  }
  Json& number(std::string_view key, std::uint64_t value) {
    field(key);
    out_ += std::to_string(value);
    return *this;
  }
  Json& flag(std::string_view key, bool value) {
    field(key);
    out_ += value ? "true" : "false";
    return *this;
  }
  // A place of the editor: its line and column, from 1.
  Json& place(std::string_view key, int line, int column) {
    field(key);
    out_ += "{\"line\":" + std::to_string(line) +
            ",\"column\":" + std::to_string(column) + "}";
    return *this;
  }
  std::string done() { return out_ + "}"; }

 private:
  void field(std::string_view key) {
    out_ += out_.size() == 1 ? "" : ",";
    append_json_string(out_, key);
    out_ += ':';
  }
  std::string out_ = "{";
};

class Playground {
 public:
  Playground() {
    // The machine's own lines ("[eval] _STOP reached.") and the failures'
    // are not the page's: it is told in the answers of these calls.
    streams().capture(&console_, &out_, "");
    set_failures_on_console(false);
  }

  // Compiles `source` (the Lisp's, when `lisp`) for the argument list
  // `arguments`: the code with ,code's places, or the error at its place.
  std::string compile(std::string_view source, std::string_view arguments,
                      bool lisp) {
    end_run();
    lisp_ = lisp;
    source_ = source;
    arguments_ = arguments.empty() ? "()" : arguments;
    compiled_.reset();
    if (!lisp) return Json().flag("ok", true).text("code", source_).done();
    lisp::Compiled c = lisp::compile(
        source_, kSourceName, lisp::ArgumentList{arguments_, kArgumentsName});
    if (!c.ok()) {
      const lisp::Error& e = *c.error;
      Json j;
      j.flag("ok", false).text("error", e.text());
      if (e.file == kSourceName) j.place("place", e.line, e.column);
      return j.done();
    }
    const std::string code = code_with_places(c.code, c.map);
    compiled_ = std::move(c);
    return Json().flag("ok", true).text("code", code).done();
  }

  // Starts a run of what was compiled last on a pool of `cells` on the
  // exact machine or the roomy one, of at most `max_cycles` cycles.
  std::string start(bool exact, std::uint64_t cells, std::uint64_t max_cycles) {
    end_run();
    if (!lisp_ && source_.empty()) return failed_start("no program");
    const std::optional<PoolSize> pool = PoolSize::of(static_cast<std::int64_t>(
        std::min<std::uint64_t>(cells, PoolSize::kMost + 1)));
    if (!pool) return failed_start("the pool's size is out of range");
    const std::string_view code =
        lisp_ ? std::string_view(compiled_->code) : std::string_view(source_);
    const std::string_view arguments =
        lisp_ ? std::string_view(compiled_->arguments)
              : std::string_view(arguments_);
    try {
      prepared_ = std::make_unique<PreparedRun>(
          *pool, lisp_ ? Notation::lisp : Notation::machine);
      prepared_->show_procedures_by(&lisp::shown_procedure_name);
      prepared_->read(code, arguments, lisp_ ? &compiled_->map : nullptr);
    } catch (const Halt& halt) {
      Json j;
      j.flag("ok", false).text("line", halt.message());
      // A failed read of machine code or of its arguments is at a place
      // of the user's; a source's code is the compiler's own.
      if (prepared_ && !halt.out_of_memory) {
        const bool in_code = prepared_->reading() == PreparedRun::Input::code;
        if (in_code && !lisp_)
          j.place("place", prepared_->read_place().line,
                  prepared_->read_place().column);
        j.text("input", in_code ? kCodeName : kArgumentsName);
      }
      prepared_.reset();
      clear_streams();
      return j.done();
    }
    stepped_ = std::make_unique<SteppedRun>(
        *prepared_, exact ? MachineKind::exact : MachineKind::roomy, max_cycles,
        kCheckpointBytes, lisp_ ? kSourceName : kCodeName);
    if (lisp_) stepped_->set_source(kSourceName, source_);
    clear_streams();
    return Json().flag("ok", true).done();
  }

  // Runs at most `cycles` more, to the next answer or stop; with `next`,
  // asks for the next answer first.
  std::string advance(std::uint64_t cycles, bool next) {
    if (!stepped_) return Json().text("state", "none").done();
    if (next) stepped_->ask_next();
    const SteppedRun::State state = stepped_->advance(cycles);
    clear_streams();
    Json j;
    j.number("cycles", stepped_->cycles())
        .number("answers", stepped_->answers());
    switch (state) {
      case SteppedRun::State::running:
        j.text("state", "running");
        break;
      case SteppedRun::State::answer:
        j.text("state", "answer").text("line", stepped_->answer_text());
        break;
      case SteppedRun::State::no_answer:
        j.text("state", "no_answer")
            .text("line", stepped_->answers() == 0
                              ? "secdr-run: no answer: every choice failed"
                              : "no more answers");
        break;
      case SteppedRun::State::breakpoint:
        j.text("state", "breakpoint")
            .text("line", kBreakpointLine)
            .text("report", stepped_->breakpoint_text() + "\n");
        break;
      case SteppedRun::State::limit:
        j.text("state", "limit")
            .text("line", "secdr-run: cycle limit reached after " +
                              std::to_string(stepped_->cycles()) + " cycles");
        break;
      case SteppedRun::State::failed:
        failure(j);
        break;
    }
    return j.done();
  }

  // The cycles `from` to from + count - 1 of the run so far, as the
  // structured trace.
  std::string window(std::uint64_t from, std::uint64_t count) {
    if (!stepped_) return "";
    StringSink out;
    // A page holds a window of some hundreds of cycles; a window of the
    // whole run (count 0) or of millions would not open.
    stepped_->window(
        from, count == 0 ? kMostCycles : std::min(count, kMostCycles), out);
    clear_streams();
    return out.text();
  }

  std::string outline() const { return stepped_ ? stepped_->outline() : ""; }

 private:
  std::string failed_start(std::string_view why) {
    return Json().flag("ok", false).text("line", why).done();
  }

  // The failure's line, the lines of its report in the Lisp's words, the
  // state of the failed cycle, and the place of the instruction at fault.
  void failure(Json& j) {
    const Halt& halt = stepped_->halt();
    const World& world = prepared_->world;
    const Machine& m = world.machine;
    j.text("state", "failed").text("line", halt.message());
    std::string report;
    const CodePlaces* places = prepared_->places();
    if (places) {
      report = places->failure_report(world.names, halt, m,
                                      &lisp::failure_words, &lisp::count_words);
      const SourcePlace* at = places->failure_place(halt, m);
      const SourceMap& map = places->map();
      if (at && at->known() &&
          static_cast<std::size_t>(at->file) < map.files.size() &&
          map.files[static_cast<std::size_t>(at->file)] == kSourceName)
        j.place("place", at->line, at->column);
    }
    const std::string state = failed_cycle_line(world.names, stepped_->cycles(),
                                                halt, m.failed_cycle());
    if (!state.empty()) report += "in cycle " + state + "\n";
    j.text("report", report);
  }

  void end_run() {
    stepped_.reset();
    prepared_.reset();
    clear_streams();
  }
  void clear_streams() {
    streams().console().flush();
    streams().out().flush();
    console_.clear();
    out_.clear();
  }

  std::string console_;
  std::string out_;
  bool lisp_ = true;
  std::string source_;
  std::string arguments_ = "()";
  std::optional<lisp::Compiled> compiled_;
  std::unique_ptr<PreparedRun> prepared_;
  std::unique_ptr<SteppedRun> stepped_;
};

Playground& playground() {
  static Playground p;
  return p;
}

// A count the page gives as a double, held to what a count of cycles or
// cells can be: none below 0 (or for a NaN), none past the largest.
std::uint64_t count_of(double x) {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709549568.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(x);
}

// The last answer, which the caller reads before its next call.
std::string answer;

// Runs a call with every way it can end turned into an answer.
template <class Call>
const char* answered(Call call) {
  try {
    answer = call(playground());
  } catch (const std::bad_alloc&) {
    answer = Json()
                 .flag("ok", false)
                 .text("state", "failed")
                 .text("line", "out of the page's memory")
                 .done();
  } catch (const Halt& halt) {
    answer = Json()
                 .flag("ok", false)
                 .text("state", "failed")
                 .text("line", halt.message())
                 .done();
  }
  return answer.c_str();
}

}  // namespace

}  // namespace secdr

// The calls of the page's worker. Numbers of cycles come as doubles, which
// hold every count of cycles a page runs exactly.
extern "C" {

EMSCRIPTEN_KEEPALIVE const char* playground_compile(const char* source,
                                                    const char* arguments,
                                                    int lisp) {
  return secdr::answered([&](secdr::Playground& p) {
    return p.compile(source, arguments, lisp != 0);
  });
}

EMSCRIPTEN_KEEPALIVE const char* playground_start(int exact, double cells,
                                                  double max_cycles) {
  return secdr::answered([&](secdr::Playground& p) {
    return p.start(exact != 0, secdr::count_of(cells),
                   secdr::count_of(max_cycles));
  });
}

EMSCRIPTEN_KEEPALIVE const char* playground_advance(double cycles, int next) {
  return secdr::answered([&](secdr::Playground& p) {
    return p.advance(secdr::count_of(cycles), next != 0);
  });
}

EMSCRIPTEN_KEEPALIVE const char* playground_window(double from, double count) {
  return secdr::answered([&](secdr::Playground& p) {
    return p.window(secdr::count_of(from), secdr::count_of(count));
  });
}

EMSCRIPTEN_KEEPALIVE const char* playground_outline() {
  return secdr::answered([](secdr::Playground& p) { return p.outline(); });
}

}  // extern "C"
