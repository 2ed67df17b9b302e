// The run that can be gone back in: slices, checkpoints and windows.
#include "host/stepped_run.h"

#include <algorithm>
#include <limits>

#include "host/world.h"
#include "machine/counters.h"

namespace secdr {

namespace {

// The hook of one slice: the cycles of the slice numbered on from `base`,
// the cycles the run had taken before it.
class Numbered final : public CycleHook {
 public:
  Numbered(CycleHook& hook, std::uint64_t base) : hook_(hook), base_(base) {}
  void instruction(std::uint64_t cycle, const Exp* instruction,
                   const Registers& registers) override {
    hook_.instruction(base_ + cycle, instruction, registers);
  }
  void collection() override { hook_.collection(); }
  void backtrack(const Registers& registers) override {
    hook_.backtrack(registers);
  }

 private:
  CycleHook& hook_;
  std::uint64_t base_;
};

constexpr std::uint64_t kNoWindow = std::numeric_limits<std::uint64_t>::max();

}  // namespace

struct SteppedRun::Checkpoint {
  Checkpoint(const JsonTraceWriter& at, TextSink& out)
      : writer(at, out, kNoWindow, 1) {}
  std::uint64_t cycle = 0;
  Next next = Next::eval;
  std::size_t answers = 0;
  CellStore::Copy pool;
  Machine::Copy machine;
  Counters counters;
  JsonTraceWriter writer;
};

SteppedRun::SteppedRun(PreparedRun& run, MachineKind kind,
                       std::uint64_t max_cycles, std::uint64_t checkpoint_bytes,
                       std::string_view program, std::uint64_t interval)
    : run_(run),
      max_cycles_(max_cycles),
      checkpoint_bytes_(checkpoint_bytes),
      program_(program),
      writer_(run.world.names, run.world.store, outline_, kNoWindow, 1),
      interval_(std::max<std::uint64_t>(interval, 1)) {
  World& world = run_.world;
  world.machine.set_kind(kind);
  world.machine.load(run_.code(), run_.arglist());
  checkpoints_.push_back(keep());
}

SteppedRun::~SteppedRun() = default;

std::unique_ptr<SteppedRun::Checkpoint> SteppedRun::keep() {
  auto c = std::make_unique<Checkpoint>(writer_, outline_);
  const World& world = run_.world;
  c->cycle = cycles_;
  c->next = next_;
  c->answers = answers_.size();
  c->pool = world.store.copy();
  c->machine = world.machine.copy();
  c->counters = world.counters;
  return c;
}

void SteppedRun::put_back(const Checkpoint& c) {
  World& world = run_.world;
  world.store.restore(c.pool);
  world.machine.restore(c.machine);
  world.counters = c.counters;
}

// Every other checkpoint dropped, the interval doubled, while they take
// more than the bytes given; the first (the loaded machine) always stays.
void SteppedRun::thin() {
  const auto bytes = [this] {
    std::uint64_t sum = 0;
    for (const auto& c : checkpoints_)
      sum += c->pool.cells.size() * sizeof(Exp) +
             c->pool.remembered.size() * sizeof(Exp*);
    return sum;
  };
  while (checkpoints_.size() > 2 && bytes() > checkpoint_bytes_) {
    interval_ *= 2;
    std::erase_if(checkpoints_, [this](const std::unique_ptr<Checkpoint>& c) {
      return c->cycle % interval_ != 0;
    });
  }
}

Outcome SteppedRun::slice(JsonTraceWriter& writer, std::uint64_t cycles) {
  Machine& m = run_.world.machine;
  Numbered hook(writer, run_.world.counters.total());
  TracedCycle traced(hook, cycles);
  Outcome outcome{};
  switch (next_) {
    case Next::eval:
      outcome = m.eval(traced);
      break;
    case Next::proceed:
      outcome = m.proceed(traced);
      break;
    case Next::resume:
      outcome = m.resume(traced);
      break;
  }
  next_ = outcome.stop == Stop::budget ? Next::proceed : Next::resume;
  return outcome;
}

void SteppedRun::end(std::string_view how) { writer_.end(how, cycles_); }

SteppedRun::State SteppedRun::advance(std::uint64_t cycles) {
  if (state_ != State::running) return state_;
  World& world = run_.world;
  std::uint64_t left = cycles;
  while (left > 0) {
    std::uint64_t quota = std::min(left, interval_ - cycles_ % interval_);
    if (max_cycles_ != 0) {
      if (cycles_ >= max_cycles_) {
        end("cycle_limit");
        return state_ = State::limit;
      }
      quota = std::min(quota, max_cycles_ - cycles_);
    }
    Outcome outcome{};
    try {
      outcome = slice(writer_, quota);
    } catch (const Halt& halt) {
      cycles_ = world.counters.total();
      halt_ = halt;
      writer_.failure(halt.message());
      end(halt.out_of_memory ? "out_of_cells" : "failure");
      return state_ = State::failed;
    }
    const std::uint64_t ran = world.counters.total() - cycles_;
    cycles_ = world.counters.total();
    left -= std::min(left, ran);
    switch (outcome.stop) {
      case Stop::budget:
        if (cycles_ % interval_ == 0) {
          checkpoints_.push_back(keep());
          thin();
        }
        continue;
      case Stop::no_choice:
        // A terminal "$non" is the result of a run that has given none;
        // after an answer, no choice is left.
        if (!answers_.empty()) {
          end("no_answer");
          return state_ = State::no_answer;
        }
        [[fallthrough]];
      case Stop::stop: {
        StringSink line;
        try {
          run_.print(line, world.machine.result());
        } catch (const Halt& halt) {
          halt_ = halt;
          writer_.failure(halt.message());
          end("failure");
          return state_ = State::failed;
        }
        answers_.push_back({cycles_, line.text()});
        writer_.result(cycles_, line.text());
        if (outcome.stop == Stop::no_choice) {
          final_ = true;
          end("result");
        }
        return state_ = State::answer;
      }
      case Stop::breakpoint: {
        StringSink line;
        try {
          run_.print(line, outcome.first);
          line.write(' ');
          run_.print(line, outcome.second);
        } catch (const Halt& halt) {
          halt_ = halt;
          end("failure");
          return state_ = State::failed;
        }
        breakpoint_ = line.text();
        end("breakpoint");
        return state_ = State::breakpoint;
      }
    }
  }
  return state_;
}

void SteppedRun::ask_next() {
  // A terminal "$non" was the run's one result: no next answer.
  if (state_ == State::answer)
    state_ = final_ ? State::no_answer : State::running;
}

void SteppedRun::set_source(std::string_view name, std::string_view text) {
  source_name_ = std::string(name);
  source_text_ = std::string(text);
}

void SteppedRun::window(std::uint64_t from, std::uint64_t count,
                        TextSink& out) {
  from = std::max<std::uint64_t>(from, 1);
  // The last cycle that began: a failed one is shown too.
  const std::uint64_t last =
      std::min(cycles_, count == 0 ? cycles_ : from + (count - 1));
  // The nearest checkpoint before the window.
  const Checkpoint* start = checkpoints_.front().get();
  for (const auto& c : checkpoints_)
    if (c->cycle < from) start = c.get();
  const bool failed = state_ == State::failed;
  const std::uint64_t total = cycles_;
  // Where the run stands, to be put back after (a failed run ends where it
  // failed again).
  std::unique_ptr<Checkpoint> head = failed ? nullptr : keep();
  const Next next = next_;
  put_back(*start);
  next_ = start->next;
  cycles_ = start->cycle;
  JsonTraceWriter writer(start->writer, out, from, count);
  writer.header(program_, false);
  if (source_name_) writer.source(*source_name_, source_text_);
  World& world = run_.world;
  std::size_t answer = start->answers;
  try {
    while (cycles_ < last) {
      const Outcome outcome = slice(writer, last - cycles_);
      cycles_ = world.counters.total();
      if (outcome.stop == Stop::stop ||
          (outcome.stop == Stop::no_choice && answer == 0)) {
        // The answers the run gave, where it gave them.
        if (answer < answers_.size())
          writer.result(cycles_, answers_[answer].text);
        ++answer;
        if (outcome.stop == Stop::no_choice) break;
      } else if (outcome.stop != Stop::budget) {
        break;
      }
    }
  } catch (const Halt& halt) {
    writer.failure(halt.message());
  }
  if (head) {
    put_back(*head);
    next_ = next;
    cycles_ = head->cycle;
  } else {
    // The failed run stays failed, where it failed; the window may have
    // ended before that cycle.
    cycles_ = total;
    next_ = next;
  }
}

}  // namespace secdr
