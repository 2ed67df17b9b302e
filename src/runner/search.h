// Sub-searches named by their paths of choices: the run of one sub-search in
// a world of its own, the probe that finds where a run branches, and the
// split of a search into many sub-searches in the order of the one-process
// run. Every choice is a "$sor" of two alternatives and the machine is
// deterministic, so replaying the run along a path rebuilds the sub-search.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cells/pool_size.h"
#include "machine/cycle_policy.h"
#include "positions/source_map.h"

namespace secdr {
class PreparedRun;
}  // namespace secdr

namespace secdr::runner {

// What a search asks of every process that takes part in it: what
// rebuilds the run (the machine code's text, the argument list's text, the
// pool's size, the machine's kind) and what is done with the answers of
// each sub-search, which a path names.
struct SearchRequest {
  std::string program;
  std::string arguments;
  PoolSize cells;
  MachineKind machine = MachineKind::exact;
  // Answers in the Lisp's notation, with the procedures named from `map`
  // when there is one (a source's), as the one-process run writes them.
  bool lisp_notation = false;
  std::optional<SourceMap> map;
  // Each answer's line is printed; otherwise the answers are only counted
  // (--count).
  bool print = true;
  // At most this many answers (0: every one).
  std::uint64_t max_answers = 0;
  // Empties the library's captured console, which gathers a line per stop.
  std::function<void()> drain;
  // The code is the compiler's (a source's): the box of an `all-of` is then
  // read only by its own code, which adds each value to the box's list and
  // turns the list around at the end, so that sub-searches may add to it
  // apart and their values be joined in order.
  bool compiled = false;
};

// The values that sub-searches added to the box of an all-of whose choice
// is number `choice` of their paths (counted from 0), each in the form of
// `encode_value`, the first added first. From a worker: those of its
// sub-search; to a worker: those of every earlier sub-search below the
// choice's first alternative, which the all-of's end (the second
// alternative) turns into its list.
struct Collected {
  std::uint32_t choice = 0;
  std::vector<std::string> values;
  bool operator==(const Collected&) const = default;
};

// An alternative that a running sub-search gave away to be a sub-search of
// its own, and a print of the cells that the one-process run sees when it
// backtracks to it after the giver is done (`print_of_choice`).
struct GivenAway {
  std::string path;
  std::uint64_t print = 0;
  bool operator==(const GivenAway&) const = default;
};

// How one sub-search ended.
struct SubEnd {
  enum class Kind : std::uint8_t {
    done,    // every answer below the path was found
    unsafe,  // done, but it changed cells that a later sub-search sees
    failed,  // the machine failed or stopped otherwise ($bkpt, the pool)
    waits,   // stopped at the end of an all-of whose values it was not given
  };
  Kind kind = Kind::done;
  // For `waits`: the number of the all-of's choice in the path.
  std::uint32_t waits_at = 0;
  std::uint64_t answers = 0;
  std::uint64_t cycles = 0;    // every cycle of its run
  std::uint64_t replayed = 0;  // of them, those of the replayed prefix
  std::uint64_t collections = 0;
  std::uint64_t marked = 0;
  // A choice past the path was met.
  bool branched = false;
  // The sub-searches that the one-process run reaches with other cells
  // than their replays see, and that are right only if they fail at once
  // (no answer, no choice past their paths), as the one-process run does.
  std::vector<std::string> assumed;
  // What it added to the boxes of the all-ofs whose choices are on its
  // path, with their first alternatives taken.
  std::vector<Collected> collected;
  // For a path whose last choice takes its second alternative: the print
  // of the cells the replay sees at that choice, which must be the giver's
  // when the path was given away.
  std::uint64_t entry_print = 0;
  // The alternatives given away, the first given first.
  std::vector<GivenAway> given_away;
  bool operator==(const SubEnd&) const = default;
};

// How one probe ended: at a choice past its path (after `cycles`), or at an
// end of its own.
struct Probe {
  bool branches = false;
  std::uint64_t cycles = 0;
};

// Called at each choice a sub-search's run makes past its path, with a
// function that gives its oldest open alternative away: cut out of the run,
// which stops short of it, its path returned (nothing when the run has no
// alternative that can be given).
using GiveAway = std::function<std::optional<std::string>()>;
using Between = std::function<void(const GiveAway& give_away)>;

// Runs sub-searches and probes one after another in one world, each from
// the inputs read afresh, so that the pool is built once: a run does not
// depend on where its cells lie. Cells that a collection retained stay
// taken, so a run that fails in a world that has run before is run again
// in a new one (its answers already given are not given again); only that
// run's failure counts.
class Replayer {
 public:
  // Builds the world and reads the inputs once: a fault of theirs ends the
  // run here (Halt). With `probe_cells`, a replayer for probes alone starts
  // with a pool of at most that many cells, cheaper to build, and takes the
  // whole pool for a probe that fails in it; sub-searches always run in the
  // whole pool.
  explicit Replayer(SearchRequest request,
                    PoolSize probe_cells = PoolSize(PoolSize::kMost));
  ~Replayer();
  Replayer(const Replayer&) = delete;
  Replayer& operator=(const Replayer&) = delete;

  // Runs the sub-search below `path` to its end (or the request's
  // `max_answers` answers), handing each answer's line to `answer` when the
  // request prints them (otherwise the answers are only counted). An answer
  // reached before the whole path is taken is no answer of this sub-search. The
  // sub-search is unsafe when the one-process run would go on from it with
  // cells that the later sub-searches, replayed from the start, do not see
  // (a write that backtracking does not undo). The end of an all-of on the
  // path (its second alternative) starts from the box that `given` holds for
  // its choice, as the one-process run, which found the earlier values,
  // reaches it; without it the sub-search waits (SubEnd::Kind::waits).
  // At the choices past the path, `between` may give alternatives away;
  // the alternatives `cuts` (their paths), which an earlier run of the
  // sub-search gave away, are left out as they were then.
  SubEnd run(const std::string& path,
             const std::function<void(const std::string&)>& answer,
             const std::vector<Collected>& given = {},
             const Between& between = {},
             const std::vector<std::string>& cuts = {});

  // Runs along `path` to the next choice past it, in at most `budget`
  // cycles.
  Probe probe(const std::string& path, std::uint64_t budget);

 private:
  SubEnd once(const std::string& path, std::uint64_t skip,
              const std::function<void(const std::string&)>& answer,
              const std::vector<Collected>& given, const Between& between,
              std::vector<std::string>& dropped);
  Probe probe_once(const std::string& path, std::uint64_t budget, bool& failed);
  void renew();

  SearchRequest request_;
  PoolSize cells_;                         // of the world's pool
  std::unique_ptr<PreparedRun> prepared_;  // the world reused from run to run
  bool used_ = false;
};

// The sub-searches of a split, in the order of the one-process run (the
// order of their paths as strings, none a prefix of another), and what
// finding them cost.
struct Split {
  std::vector<std::string> paths;
  // The indices of `paths` in the order to hand them out; empty: in the
  // order of `paths` (split_search's).
  std::vector<std::size_t> order;
  std::uint64_t probes = 0;
  std::uint64_t probe_cycles = 0;
};

// Splits the search into about `target` sub-searches near the root: the
// node below the fewest choice points of the one-process run (then the one
// reached in the fewest cycles) is split first, each probe replays its path
// to the next choice, and a node whose run ends (an answer, a failure) or
// takes more than a probe's budget before a choice stays one sub-search.
// The largest-looking are handed out first.
Split split_search(Replayer& replayer, std::size_t target);

}  // namespace secdr::runner
