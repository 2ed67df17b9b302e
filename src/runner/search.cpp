// Sub-searches named by their paths of choices: one run along a path, the
// watch over the cells its later siblings see, the probes and the split.
#include "runner/search.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <queue>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "cells/exp.h"
#include "cells/name_table.h"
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

// Bytes given as values that hold none.
struct NoValue {};

// The machine keeps no path past the run that followed it.
void machine_follows_nothing(World& world) { world.machine.follow(nullptr); }

// How long the second alternative of a choice may run when it is tried to
// see whether it fails at once.
constexpr std::uint64_t kSecondCycles = 1'000'000;

// The values that one sub-search may add to an all-of's box take at most
// this many bytes in all; past them the sub-search is unsafe.
constexpr std::size_t kMostCollectedBytes = std::size_t{64} << 20;

// A value as bytes, each cell before its car and its cdr: a pair is 'p', a
// number 'n' and its four bytes, a symbol 's', the length of its name in
// four bytes and the name, a sign 'g' and its key. False when it holds a pair
// of `old` (a copy would not be that pair) or takes more than `room` bytes,
// which it takes from `room`.
bool encode_value(const Exp* root, const NameTable& names,
                  const std::unordered_set<const Exp*>& old, std::string& out,
                  std::size_t& room) {
  std::vector<const Exp*> stack{root};
  while (!stack.empty()) {
    const Exp* x = stack.back();
    stack.pop_back();
    const std::size_t before = out.size();
    if (ispair(x)) {
      if (old.contains(x)) return false;
      out.push_back('p');
      stack.push_back(cdr(x));
      stack.push_back(car(x));
    } else if (isnumber(x)) {
      out.push_back('n');
      const auto word = static_cast<std::uint32_t>(value(x));
      for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(word >> (8 * i)));
    } else if (issymbol(x)) {
      const std::string& name = names.name(index(x));
      out.push_back('s');
      for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(name.size() >> (8 * i)));
      out += name;
    } else {
      out.push_back('g');
      out.push_back(static_cast<char>(key(x)));
    }
    const std::size_t used = out.size() - before;
    if (used > room) return false;
    room -= used;
  }
  return true;
}

// The atoms already built, by their bytes (which outlive the map): an atom
// cannot be written to and compares by its kind and payload, so one cell
// serves every copy.
using Atoms = std::unordered_map<std::string_view, Exp*>;

// The cells of a value that `encode_value` wrote, built in `store` (which
// never collects meanwhile), or null when the bytes hold no whole value.
Exp* decode_value(std::string_view bytes, CellStore& store, NameTable& names,
                  Atoms& atoms) {
  Exp* value = nullptr;
  std::vector<Ref*> open{nullptr};
  std::size_t at = 0;
  while (!open.empty()) {
    Ref* const target = open.back();
    open.pop_back();
    if (at == bytes.size()) return nullptr;
    const std::size_t start = at;
    const char kind = bytes[at++];
    Exp* x = nullptr;
    if (kind == 'p') {
      x = store.newpair();
      x->car = store.nil;
      x->cdr = store.nil;
      open.push_back(&x->cdr);
      open.push_back(&x->car);
    } else if (kind == 'n' && bytes.size() - at >= 4) {
      std::uint32_t word = 0;
      for (int i = 0; i < 4; ++i)
        word |=
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at++]))
            << (8 * i);
      Exp*& atom = atoms[bytes.substr(start, at - start)];
      if (atom == nullptr) {
        atom = store.makeexp();
        setatom(atom, ExpType::number, static_cast<std::int32_t>(word));
      }
      x = atom;
    } else if (kind == 's' && bytes.size() - at >= 4) {
      std::size_t size = 0;
      for (int i = 0; i < 4; ++i)
        size |=
            static_cast<std::size_t>(static_cast<unsigned char>(bytes[at++]))
            << (8 * i);
      if (bytes.size() - at < size) return nullptr;
      const std::string_view name = bytes.substr(at, size);
      at += size;
      Exp*& atom = atoms[bytes.substr(start, at - start)];
      if (atom == nullptr)
        atom = name == "nil" ? store.nil : makesymbol(store, names, name);
      x = atom;
    } else if (kind == 'g' && at < bytes.size()) {
      const auto sign = static_cast<unsigned char>(bytes[at++]);
      if (sign >= kOpcodeCount) return nullptr;
      Exp*& atom = atoms[bytes.substr(start, at - start)];
      if (atom == nullptr) {
        atom = store.makeexp();
        setatom(atom, ExpType::sign, sign);
      }
      x = atom;
    } else {
      return nullptr;
    }
    if (target == nullptr)
      value = x;
    else
      *target = x;
  }
  return at == bytes.size() ? value : nullptr;
}

// Takes the instruction `op` off the front of the code `c`.
bool take_op(Exp*& c, Opcode op) {
  if (!ispair(c) || !issign(car(c)) ||
      key(car(c)) != static_cast<std::uint8_t>(op))
    return false;
  c = cdr(c);
  return true;
}

// Takes the operand nil off the front of `c`.
bool take_nil(Exp*& c) {
  if (!ispair(c) || !isnada(car(c))) return false;
  c = cdr(c);
  return true;
}

// Takes the operand (0 . 0) off the front of `c`.
bool take_first_local(Exp*& c) {
  if (!ispair(c)) return false;
  const Exp* at = car(c);
  if (!ispair(at) || !isnumber(car(at)) || !isnumber(cdr(at)) ||
      value(car(at)) != 0 || value(cdr(at)) != 0)
    return false;
  c = cdr(c);
  return true;
}

// The box of the all-of whose choice point `cp` is (S E second D . R), or
// null when it is none: the compiler's all-of is a "$sor" whose second
// alternative begins with the arguments of the library's %found, the box's
// list and nil ($ldc nil $ldc nil $cons $ld (0 . 0) $car $cons), in a frame
// whose first variable is the box, a pair.
Exp* all_of_box(Exp* cp) {
  if (!ispair(cp) || !ispair(cdr(cp)) || !ispair(cdr(cdr(cp)))) return nullptr;
  Exp* const env = car(cdr(cp));
  Exp* c = car(cdr(cdr(cp)));
  if (!take_op(c, Opcode::LDC) || !take_nil(c) || !take_op(c, Opcode::LDC) ||
      !take_nil(c) || !take_op(c, Opcode::CONS) || !take_op(c, Opcode::LD) ||
      !take_first_local(c) || !take_op(c, Opcode::CAR) ||
      !take_op(c, Opcode::CONS))
    return nullptr;
  if (!ispair(env) || !ispair(car(env)) || !ispair(car(car(env))))
    return nullptr;
  return car(car(env));
}

// A print of the cells that the choice point `cp` holds (S, E, the second
// alternative, D), the same for two choice points exactly when their cells
// are alike and alike linked (but for a chance of one in 2^64), wherever
// they lie: each cell in the order of a walk, a pair by its car and cdr, an
// atom by its kind and payload (a symbol by its name), a cell met before by
// its number in the walk, and a cell of `boxes` (an all-of's box, whose
// list the all-of's own code alone reads) by a mark of its own.
std::uint64_t print_of_choice(const Exp* cp, const NameTable& names,
                              const std::unordered_set<const Exp*>& boxes) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  auto mix = [&h](std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
  };
  std::unordered_map<const Exp*, std::uint64_t> met;
  std::vector<const Exp*> stack;
  const Exp* x = cp;
  for (int k = 0; k < 4 && ispair(x); ++k, x = cdr(x)) stack.push_back(car(x));
  std::reverse(stack.begin(), stack.end());
  while (!stack.empty()) {
    x = stack.back();
    stack.pop_back();
    const auto [at, fresh] = met.emplace(x, met.size());
    if (!fresh) {
      mix(1);
      mix(at->second);
    } else if (boxes.contains(x)) {
      mix(2);
    } else if (ispair(x)) {
      mix(3);
      stack.push_back(cdr(x));
      stack.push_back(car(x));
    } else if (issymbol(x)) {
      mix(4);
      for (const char c : names.name(index(x)))
        mix(static_cast<unsigned char>(c));
    } else {
      mix(5 + static_cast<std::uint64_t>(exptype(x)));
      mix(static_cast<std::uint32_t>(payload(x)));
    }
  }
  return h;
}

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
//
// In the compiler's code (`compiled`), the box of an all-of whose choice is
// on the path with its first alternative taken is read only by the all-of's
// own code: each value found is added to the front of the box's list, and
// the second alternative turns the list around. What the sub-search added
// to it is then no write that a later sub-search reads: its values go to
// the coordinator (`collected`), and the sub-search of the second
// alternative starts from the values of every sub-search before it, in
// order (`given`).
//
// Past the path, the choices the run makes are followed (`track_past`), so
// that its oldest open alternative can be given away: the choice points
// open are kept in their order, each with the number of choices of the
// run's branch before it, and the branch's choices themselves. A choice
// point is left by a backtrack, which only a later choice or the giving
// away sees: the choice points left are the newest ones, the oldest of them
// left last, and the branch goes on from its second alternative. The
// alternative given away is cut out of R, and its choice point kept for the
// print of its cells when the run is done. A run made again (after a
// failure in a used world, or on another worker after its first was lost)
// drops the choice points of the alternatives given away before
// (`dropped`, their branches before them).
class WatchedPath final : public ChoicePath, public RootHolder {
 public:
  WatchedPath(const std::string& path, World& world, bool compiled,
              std::vector<std::string>& dropped)
      : ChoicePath(path),
        world_(world),
        compiled_(compiled),
        dropped_(dropped) {
    watch = 0;
    track_past = true;
  }

  void visit_roots(RootVisitor& visitor) const override {
    for (const Level& level : levels_)
      for (Exp* root : {level.S, level.E, level.second, level.D, level.first})
        visitor.visit(root);
    for (const auto& [choice, chain] : chains_) visitor.visit(chain.last);
    for (const Given& g : given_) visitor.visit(g.cp);
  }

  // The print of the cells at the last choice of the path, when it takes
  // the second alternative.
  std::uint64_t entry_print = 0;

  // Past the path, each choice the run makes (its choice point made) is
  // shown to `between`, which may give alternatives away.
  void at_each_choice(const Between* between, const GiveAway* give_away) {
    between_ = between;
    give_away_ = give_away;
  }

  std::optional<std::string> give_away(Machine& m) {
    left_since(m.R);
    if (open_.empty()) return std::nullopt;
    const Open oldest = open_.front();
    // The values of an all-of past the path are not given to the coordinator:
    // its end runs here.
    if (compiled_ && all_of_box(oldest.cp) != nullptr) return std::nullopt;
    if (open_.size() == 1)
      m.R = world_.store.nil;
    else
      cdr(cdr(cdr(open_[1].cp)))->cdr = world_.store.nil;
    open_.erase(open_.begin());
    std::string before = branch_.substr(0, oldest.depth);
    std::string given = bits + before + '1';
    dropped_.push_back(std::move(before));
    given_.push_back({oldest.cp, given});
    return given;
  }

  // The alternatives given away, with the prints of their cells now.
  std::vector<GivenAway> given_away() const {
    std::unordered_set<const Exp*> boxes;
    for (const Level& level : levels_)
      if (level.box != nullptr) boxes.insert(level.box);
    std::vector<GivenAway> all;
    for (const Given& g : given_)
      all.push_back({g.path, print_of_choice(g.cp, world_.names, boxes)});
    return all;
  }

  // Builds the lists of the values given, before the run (building never
  // collects; a pool too small ends the run, Halt): false when a value is
  // none.
  bool build(const std::vector<Collected>& given) {
    CellStore& store = world_.store;
    Atoms atoms;
    for (const Collected& c : given) {
      Chain& chain = chains_[c.choice];
      for (const std::string& bytes : c.values) {
        Exp* const v = decode_value(bytes, store, world_.names, atoms);
        if (v == nullptr) return false;
        Exp* const pair = store.newpair();
        pair->car = chain.last != nullptr ? chain.last : store.nil;
        pair->cdr = v;
        if (chain.first == nullptr) chain.first = pair;
        chain.last = pair;
      }
    }
    return true;
  }

  // The all-of's end that the run stopped at, for want of its values.
  std::optional<std::uint32_t> waits_at;

  bool settles(World& world, std::vector<std::string>& assumed,
               std::vector<Collected>& collected) {
    std::unordered_set<const Exp*> joined;
    std::size_t room = kMostCollectedBytes;
    for (const Level& level : levels_) {
      if (level.box == nullptr) continue;
      Collected c{static_cast<std::uint32_t>(level.index), {}};
      if (!added(level, c.values, room)) continue;
      joined.insert(level.box);
      if (!c.values.empty()) collected.push_back(std::move(c));
    }
    for (std::size_t k = levels_.size(); k-- > 0;) {
      const Level& level = levels_[k];
      if (same_cars(level, joined)) return true;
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
    Exp* box;  // an all-of's, in the compiler's code
    std::vector<std::pair<Exp*, Exp*>> seen;
  };

  // The values given for one all-of, as a list like the box's: the last
  // pair holds the last value, the first the first value and, once the
  // all-of's end is reached, the box's list there.
  struct Chain {
    Exp* first = nullptr;
    Exp* last = nullptr;
  };

  // The choice points left since the last look: those above the newest
  // open one, `top`.
  void left_since(const Exp* top) {
    std::size_t oldest_left = std::string::npos;
    while (!open_.empty() && open_.back().cp != top) {
      oldest_left = open_.back().depth;
      open_.pop_back();
    }
    if (oldest_left == std::string::npos) return;
    branch_.resize(oldest_left);
    branch_ += '1';
  }

  bool past(Exp* choice_point) override {
    left_since(cdr(cdr(cdr(cdr(choice_point)))));
    const std::size_t depth = branch_.size();
    if (!dropped_.empty() && std::find(dropped_.begin(), dropped_.end(),
                                       branch_) != dropped_.end()) {
      given_.push_back({choice_point, bits + branch_ + '1'});
      branch_ += '0';
      return false;
    }
    open_.push_back({choice_point, depth});
    branch_ += '0';
    if (between_ != nullptr) (*between_)(*give_away_);
    return true;
  }

  void watched(Exp* choice_point, Exp* first) override {
    if (bits[taken] != '0') {
      if (taken + 1 == bits.size()) {
        std::unordered_set<const Exp*> boxes;
        for (const Level& level : levels_)
          if (level.box != nullptr) boxes.insert(level.box);
        entry_print = print_of_choice(choice_point, world_.names, boxes);
      }
      Exp* const box = compiled_ ? all_of_box(choice_point) : nullptr;
      if (box == nullptr) return;
      const auto chain = chains_.find(static_cast<std::uint32_t>(taken));
      if (chain == chains_.end()) {
        waits_at = static_cast<std::uint32_t>(taken);
        end_here = true;
      } else if (chain->second.last != nullptr) {
        world_.store.setcar(chain->second.first, car(box));
        world_.store.setcar(box, chain->second.last);
      }
      return;
    }
    Exp* const rest = cdr(choice_point);
    Level& level = levels_.emplace_back(
        Level{taken,
              car(choice_point),
              car(rest),
              car(cdr(rest)),
              car(cdr(cdr(rest))),
              first,
              compiled_ ? all_of_box(choice_point) : nullptr,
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

  static bool same_cars(const Level& level,
                        const std::unordered_set<const Exp*>& joined) {
    for (const auto& [cell, first] : level.seen)
      if (car(cell) != first && !joined.contains(cell)) return false;
    return true;
  }

  // The values the run added to the level's all-of box, the first first,
  // each encoded: false when the box holds anything else than the list it
  // held at the choice with values in front, each a value of new cells
  // only, or when they take more than `room` bytes.
  bool added(const Level& level, std::vector<std::string>& values,
             std::size_t& room) const {
    Exp* before = nullptr;
    std::unordered_set<const Exp*> old;
    old.reserve(level.seen.size());
    for (const auto& [cell, first] : level.seen) {
      old.insert(cell);
      if (cell == level.box) before = first;
    }
    if (before == nullptr) return false;
    std::vector<const Exp*> newest_first;
    for (Exp* x = car(level.box); x != before; x = car(x)) {
      if (!ispair(x) || !old.insert(x).second) return false;
      newest_first.push_back(cdr(x));
    }
    for (auto v = newest_first.rbegin(); v != newest_first.rend(); ++v) {
      std::string bytes;
      if (!encode_value(*v, world_.names, old, bytes, room)) return false;
      values.push_back(std::move(bytes));
    }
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

  // A choice point open past the path, and the number of choices of the
  // branch before it.
  struct Open {
    Exp* cp;
    std::size_t depth;
  };
  struct Given {
    Exp* cp;
    std::string path;
  };

  std::vector<Level> levels_;
  World& world_;
  bool compiled_;
  std::map<std::uint32_t, Chain> chains_;
  std::vector<std::string>& dropped_;
  std::vector<Open> open_;  // the oldest first
  std::string branch_;      // the choices of the run's branch past the path
  std::vector<Given> given_;
  const Between* between_ = nullptr;
  const GiveAway* give_away_ = nullptr;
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
                     const std::function<void(const std::string&)>& answer,
                     const std::vector<Collected>& given,
                     const Between& between,
                     const std::vector<std::string>& cuts) {
  if (cells_ < request_.cells) {
    cells_ = request_.cells;
    renew();
  }
  std::uint64_t answers = 0;
  auto counted = [&](const std::string& line) {
    ++answers;
    answer(line);
  };
  const bool used = used_;
  // A cut is the path's own choices, the branch's before the alternative,
  // and the alternative's '1'; any other is none of this run's.
  std::vector<std::string> dropped;
  for (const std::string& cut : cuts)
    if (cut.size() > path.size() && cut.starts_with(path) && cut.back() == '1')
      dropped.push_back(cut.substr(path.size(), cut.size() - path.size() - 1));
  SubEnd end = once(path, 0, counted, given, between, dropped);
  if (end.kind == SubEnd::Kind::failed && used) {
    renew();
    const std::uint64_t before = answers;
    end = once(path, before, counted, given, between, dropped);
  }
  return end;
}

SubEnd Replayer::once(const std::string& path, std::uint64_t skip,
                      const std::function<void(const std::string&)>& answer,
                      const std::vector<Collected>& given,
                      const Between& between,
                      std::vector<std::string>& dropped) {
  SubEnd end;
  used_ = true;
  World& world = prepared_->world;
  const std::uint64_t cycles_before = world.counters.total();
  const CellStore::Totals totals_before = world.store.totals();
  const std::uint64_t choices_before =
      world.counters.cycles[static_cast<std::size_t>(Opcode::SOR)];
  WatchedPath watched(path, world, request_.compiled, dropped);
  world.store.add_roots(watched);
  try {
    // The procedures in the Lisp's notation are named from the map.
    prepared_->read(
        request_.program, request_.arguments,
        request_.lisp_notation && request_.map ? &*request_.map : nullptr);
    // Values that are none fail the sub-search, as a fault of the machine.
    if (!watched.build(given)) throw NoValue{};
    Machine& machine = world.machine;
    machine.follow(&watched);
    RunDriver driver(machine);
    const GiveAway give_away = [&] { return watched.give_away(machine); };
    if (between) watched.at_each_choice(&between, &give_away);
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
    end.entry_print = watched.entry_print;
    end.given_away = watched.given_away();
    switch (driven.end) {
      case End::answers:
      case End::no_answer:
        if (watched.waits_at) {
          end.kind = SubEnd::Kind::waits;
          end.waits_at = *watched.waits_at;
        } else if (!watched.settles(world, end.assumed, end.collected)) {
          end.kind = SubEnd::Kind::unsafe;
        }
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
  } catch (const NoValue&) {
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
