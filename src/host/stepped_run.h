// A run that can be gone back in, for a page that steps through a run of
// any length: the machine runs in slices under the structured trace's
// writer, which writes the events of the search, the collections and the
// samples of the pool of the whole run (its outline) but no cycle; every
// `interval` cycles a checkpoint keeps a copy of the pool, the machine, the
// counts and the writer's own state. Any window of the cycles run so far is
// then written as the structured trace (docs/trace-format.md) by putting
// the run back to the nearest checkpoint before the window and running it
// again with a writer of that window, which numbers the choices as the
// outline does; the run is then put back where it stood.
//
// How often: a checkpoint costs a copy of the pool's linked cells (16
// bytes a cell), and going to a cycle costs a run from the checkpoint
// before it. The interval starts at kFirstInterval cycles, a few
// milliseconds of the traced cycle; when the checkpoints would take more
// than the bytes given, every other one is dropped and the interval
// doubles, so that memory stays bounded however long the run, and a
// window is at most one interval of cycles away from its checkpoint.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/json_trace.h"
#include "host/prepared_run.h"
#include "machine/cycle_policy.h"
#include "machine/machine.h"
#include "platform/halt.h"
#include "platform/text_sink.h"

namespace secdr {

class SteppedRun {
 public:
  static constexpr std::uint64_t kFirstInterval = std::uint64_t{1} << 16;

  // How the last advance ended.
  enum class State : std::uint8_t {
    running,     // its cycles were spent; advance goes on
    answer,      // an answer (answer_text()); ask_next() then advance
    no_answer,   // no choice was left after an answer (or, for `all`, any)
    breakpoint,  // "$bkpt" stopped the machine
    limit,       // the cycle limit over the whole run was reached
    failed,      // the machine failed: halt()
  };

  // The run of `run`'s code (read already) on the machine `kind`, of at
  // most `max_cycles` cycles (0: no limit), its checkpoints taking at most
  // about `checkpoint_bytes`; `program` names it in the trace's header.
  // The machine is loaded here.
  // The first interval is `interval` cycles (tests take fewer).
  SteppedRun(PreparedRun& run, MachineKind kind, std::uint64_t max_cycles,
             std::uint64_t checkpoint_bytes, std::string_view program,
             std::uint64_t interval = kFirstInterval);
  SteppedRun(const SteppedRun&) = delete;
  SteppedRun& operator=(const SteppedRun&) = delete;
  ~SteppedRun();

  // Runs at most `cycles` more cycles, to the next answer or stop.
  State advance(std::uint64_t cycles);
  // After an answer: the next advance resumes the machine with "$non" for
  // the next one.
  void ask_next();

  State state() const { return state_; }
  std::uint64_t cycles() const { return cycles_; }
  std::uint64_t answers() const { return answers_.size(); }
  // The last answer, as the result line prints it (without its end).
  const std::string& answer_text() const { return answers_.back().text; }
  // After State::breakpoint: the two values of "$bkpt", printed.
  const std::string& breakpoint_text() const { return breakpoint_; }
  // After State::failed: the Halt that ended the run. The failed run's
  // state (Machine::failed_cycle()) is there to read until the next window.
  const Halt& halt() const { return *halt_; }

  // The source the program was compiled from, written into each window.
  void set_source(std::string_view name, std::string_view text);
  // The outline so far: the events of the whole run but its cycles, cells
  // and texts (JSON Lines).
  const std::string& outline() const { return outline_.text(); }
  // Writes the header, the source and the cycles `from` to at most
  // from + count - 1 of the run so far, with their cells, texts and the
  // events among them, to `out`. The run is put back where it stood.
  void window(std::uint64_t from, std::uint64_t count, TextSink& out);

  // The checkpoints kept, and the interval between them.
  std::size_t checkpoints() const { return checkpoints_.size(); }
  std::uint64_t interval() const { return interval_; }

 private:
  // How the machine goes on from a stop: the start of the run, the next
  // fetch after a slice, or "$non" after an answer.
  enum class Next : std::uint8_t { eval, proceed, resume };
  struct Checkpoint;
  struct Answer {
    std::uint64_t cycle;
    std::string text;
  };

  // Runs the machine from where it stands for at most `cycles` cycles
  // (at least 1) under `writer`, the cycles numbered on from the counts.
  Outcome slice(JsonTraceWriter& writer, std::uint64_t cycles);
  std::unique_ptr<Checkpoint> keep();
  void put_back(const Checkpoint& c);
  void thin();
  void end(std::string_view how);

  PreparedRun& run_;
  std::uint64_t max_cycles_;
  std::uint64_t checkpoint_bytes_;
  std::string program_;
  std::optional<std::string> source_name_;
  std::string source_text_;
  StringSink outline_;
  JsonTraceWriter writer_;
  std::vector<std::unique_ptr<Checkpoint>> checkpoints_;
  std::uint64_t interval_;
  Next next_ = Next::eval;
  State state_ = State::running;
  std::uint64_t cycles_ = 0;
  std::vector<Answer> answers_;
  std::string breakpoint_;
  bool final_ = false;  // the answer was a terminal "$non"'s
  std::optional<Halt> halt_;
};

}  // namespace secdr
