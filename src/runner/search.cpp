// Sub-searches named by their paths of choices: one run along a path, the
// watch over the cells its later siblings see, the probes and the split.
#include "runner/search.h"

#include <algorithm>
#include <memory>
#include <new>
#include <queue>
#include <unordered_set>
#include <utility>

#include "cells/exp.h"
#include "cells/roots.h"
#include "host/answers.h"
#include "host/prepared_run.h"
#include "host/world.h"
#include "instructions/opcode.h"
#include "lisp/procedure_names.h"
#include "machine/cycle_policy.h"
#include "machine/machine.h"
#include "platform/halt.h"
#include "platform/text_sink.h"

namespace secdr::runner {

namespace {

// A probe that meets no choice within this many cycles leaves its node as
// one sub-search; the probes together stop splitting past the total.
constexpr std::uint64_t kProbeCycles = 20'000'000;
constexpr std::uint64_t kAllProbeCycles = 200'000'000;

// The machine keeps no path past the run that followed it.
void machine_follows_nothing(World& world) { world.machine.follow(nullptr); }

// How long the second alternative of a choice may run when it is tried to
// see whether it fails at once.
constexpr std::uint64_t kSecondCycles = 1'000'000;

// The path of a sub-search, with its watch. At each choice of the path that
// takes its first alternative (a choice point of the one-process run), every
// cell that the run can reach then (from the choice point and the first
// alternative; R holds nothing else while a path is followed) is recorded
// with its car, and the choice point stays a root, so that no recorded cell
// is freed and used again.
//
// When the sub-search is done, the one-process run backtracks to the last
// such choice and goes on from there with the cells as the sub-search left
// them, where the next sub-search, replayed from the start, finds them as
// they were at that choice: the two agree when every recorded car is the
// same. Otherwise the second alternative is run as the one-process run
// would: one that fails at once, before any choice or answer (the undoing of
// an assignment), passes the question to the choice before it; the
// sub-search of that second alternative must then fail at once too, which
// its own run shows (`assumed` names it).
class WatchedPath final : public ChoicePath, public RootHolder {
 public:
  explicit WatchedPath(const std::string& path) : ChoicePath(path) {
    watch = 0;
  }

  void visit_roots(RootVisitor& visitor) const override {
    for (const Level& level : levels_)
      for (Exp* root : {level.S, level.E, level.second, level.D, level.first})
        visitor.visit(root);
  }

  bool settles(World& world, std::vector<std::string>& assumed) {
    for (std::size_t k = levels_.size(); k-- > 0;) {
      const Level& level = levels_[k];
      if (same_cars(level)) return true;
      if (!fails_at_once(world, level)) return false;
      assumed.push_back(bits.substr(0, level.index) + '1');
    }
    return true;
  }

 private:
  // A choice point of the one-process run: S, E, the second alternative
  // and D with the join entry, and the first alternative.
  struct Level {
    std::size_t index;  // of the choice in the path
    Exp* S;
    Exp* E;
    Exp* second;
    Exp* D;
    Exp* first;
    std::vector<std::pair<Exp*, Exp*>> seen;
  };

  void watched(Exp* choice_point, Exp* first) override {
    if (bits[taken] != '0') return;
    Exp* const rest = cdr(choice_point);
    Level& level = levels_.emplace_back(Level{taken,
                                              car(choice_point),
                                              car(rest),
                                              car(cdr(rest)),
                                              car(cdr(cdr(rest))),
                                              first,
                                              {}});
    std::unordered_set<const Exp*> visited;
    std::vector<Exp*> stack{level.S, level.E, level.second, level.D,
                            level.first};
    while (!stack.empty()) {
      Exp* x = stack.back();
      stack.pop_back();
      if (x == nullptr || !ispair(x) || !visited.insert(x).second) continue;
      level.seen.emplace_back(x, car(x));
      stack.push_back(cdr(x));
      stack.push_back(car(x));
    }
  }

  static bool same_cars(const Level& level) {
    for (const auto& [cell, first] : level.seen)
      if (car(cell) != first) return false;
    return true;
  }

  // The backtrack to the level's choice: its second alternative with the
  // registers of its choice point.
  static bool fails_at_once(World& world, const Level& level) {
    Machine& m = world.machine;
    try {
      m.S = level.S;
      m.E = level.E;
      m.C = level.second;
      m.D = level.D;
      m.R = world.store.nil;
      ChoicePath none("");
      none.stop_past = true;
      m.follow(&none);
      BudgetedCycle cycle(kSecondCycles);
      const Outcome outcome = m.proceed(cycle);
      m.follow(nullptr);
      return outcome.stop == Stop::no_choice && !none.stopped_at_choice;
    } catch (const Halt&) {
      m.follow(nullptr);
      return false;
    }
  }

  std::vector<Level> levels_;
};

}  // namespace

Replayer::Replayer(SearchRequest request, PoolSize probe_cells)
    : request_(std::move(request)),
      cells_(std::min(probe_cells, request_.cells)) {
  renew();
  // A fault of the inputs shows here, where the caller reports it.
  prepared_->read(request_.program, request_.arguments);
  if (request_.drain) request_.drain();
}

Replayer::~Replayer() = default;

void Replayer::renew() {
  prepared_.reset();
  prepared_ = std::make_unique<PreparedRun>(
      cells_, request_.lisp_notation ? Notation::lisp : Notation::machine,
      false, request_.machine);
  prepared_->world.machine.set_kind(request_.machine);
  prepared_->show_procedures_by(&lisp::shown_procedure_name);
  used_ = false;
  if (request_.drain) request_.drain();
}

SubEnd Replayer::run(const std::string& path,
                     const std::function<void(const std::string&)>& answer) {
  if (cells_ < request_.cells) {
    cells_ = request_.cells;
    renew();
  }
  std::uint64_t given = 0;
  auto counted = [&](const std::string& line) {
    ++given;
    answer(line);
  };
  const bool used = used_;
  SubEnd end = once(path, 0, counted);
  if (end.kind == SubEnd::Kind::failed && used) {
    renew();
    const std::uint64_t before = given;
    end = once(path, before, counted);
  }
  return end;
}

SubEnd Replayer::once(const std::string& path, std::uint64_t skip,
                      const std::function<void(const std::string&)>& answer) {
  SubEnd end;
  used_ = true;
  World& world = prepared_->world;
  const std::uint64_t cycles_before = world.counters.total();
  const CellStore::Totals totals_before = world.store.totals();
  const std::uint64_t choices_before =
      world.counters.cycles[static_cast<std::size_t>(Opcode::SOR)];
  WatchedPath watched(path);
  world.store.add_roots(watched);
  try {
    // The procedures in the Lisp's notation are named from the map.
    prepared_->read(
        request_.program, request_.arguments,
        request_.lisp_notation && request_.map ? &*request_.map : nullptr);
    Machine& machine = world.machine;
    machine.follow(&watched);
    RunDriver driver(machine);
    StringSink line;
    machine.load(prepared_->code(), prepared_->arglist());
    const Driven driven = drive(driver, machine, true, request_.max_answers,
                                [&](const Machine& m) {
                                  if (request_.drain) request_.drain();
                                  if (!watched.consumed()) return;
                                  ++end.answers;
                                  if (!request_.print || end.answers <= skip)
                                    return;
                                  line.clear();
                                  prepared_->print(line, m.result());
                                  answer(line.text());
                                });
    const std::uint64_t choices =
        world.counters.cycles[static_cast<std::size_t>(Opcode::SOR)] -
        choices_before;
    end.branched = choices > path.size();
    switch (driven.end) {
      case End::answers:
      case End::no_answer:
        if (!watched.settles(world, end.assumed))
          end.kind = SubEnd::Kind::unsafe;
        break;
      case End::breakpoint:
      case End::budget:
        end.kind = SubEnd::Kind::failed;
        break;
    }
  } catch (const Halt&) {
    end.kind = SubEnd::Kind::failed;
  } catch (const std::bad_alloc&) {
    end.kind = SubEnd::Kind::failed;
  }
  machine_follows_nothing(world);
  end.cycles = world.counters.total() - cycles_before;
  end.replayed =
      watched.consumed() ? watched.cycles_taken - cycles_before : end.cycles;
  end.collections =
      world.store.totals().collections - totals_before.collections;
  end.marked = world.store.totals().marked - totals_before.marked;
  world.store.remove_roots(watched);
  if (request_.drain) request_.drain();
  return end;
}

Probe Replayer::probe(const std::string& path, std::uint64_t budget) {
  const bool used = used_;
  bool failed = false;
  Probe p = probe_once(path, budget, failed);
  if (failed && used) {
    // It may have failed for want of cells that earlier runs keep.
    renew();
    p = probe_once(path, budget, failed);
  }
  if (failed && cells_ < request_.cells) {
    // Or for want of the cells of the whole pool.
    cells_ = request_.cells;
    renew();
    p = probe_once(path, budget, failed);
  }
  return p;
}

Probe Replayer::probe_once(const std::string& path, std::uint64_t budget,
                           bool& failed) {
  Probe p;
  failed = false;
  used_ = true;
  World& world = prepared_->world;
  const std::uint64_t cycles_before = world.counters.total();
  ChoicePath choices(path);
  choices.stop_past = true;
  try {
    prepared_->read(request_.program, request_.arguments);
    Machine& machine = world.machine;
    machine.follow(&choices);
    RunDriver driver(machine);
    driver.limit(budget);
    machine.load(prepared_->code(), prepared_->arglist());
    drive(driver, machine, false, 1, [](const Machine&) {});
    p.branches = choices.stopped_at_choice;
  } catch (const Halt&) {
    failed = true;
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  machine_follows_nothing(world);
  p.cycles = world.counters.total() - cycles_before;
  if (request_.drain) request_.drain();
  return p;
}

namespace {

// A node of the split: the choice points it stands below in the one-process
// run (the first alternatives on its path) come first, as a guess of how
// deep it is, then the cycles it took to reach.
struct Node {
  std::string path;
  std::uint64_t cycles;
  std::size_t depth;
  bool operator>(const Node& other) const {
    if (depth != other.depth) return depth > other.depth;
    if (cycles != other.cycles) return cycles > other.cycles;
    return path > other.path;
  }
};

Node node(std::string path, std::uint64_t cycles) {
  const auto depth =
      static_cast<std::size_t>(std::count(path.begin(), path.end(), '0'));
  return {std::move(path), cycles, depth};
}

}  // namespace

Split split_search(Replayer& replayer, std::size_t target) {
  Split split;
  std::priority_queue<Node, std::vector<Node>, std::greater<>> open;
  std::vector<Node> leaves;
  open.push(node("", 0));
  while (!open.empty() && open.size() + leaves.size() < target &&
         split.probe_cycles < kAllProbeCycles) {
    Node n = open.top();
    open.pop();
    const Probe p = replayer.probe(n.path, kProbeCycles);
    ++split.probes;
    split.probe_cycles += p.cycles;
    if (!p.branches) {
      leaves.push_back(std::move(n));
      continue;
    }
    open.push(node(n.path + '0', p.cycles));
    open.push(node(n.path + '1', p.cycles));
  }
  std::vector<Node> all = std::move(leaves);
  while (!open.empty()) {
    all.push_back(open.top());
    open.pop();
  }
  // The order of the one-process run, which is also the order of handing
  // out: the first sub-search starts first, so its answers are printed as
  // they come, as one process prints them. The split makes many more
  // sub-searches than workers, which keeps the last to finish small
  // without handing out the largest first (bench/README.md).
  std::sort(all.begin(), all.end(),
            [](const Node& a, const Node& b) { return a.path < b.path; });
  for (const Node& n : all) split.paths.push_back(n.path);
  return split;
}

}  // namespace secdr::runner
