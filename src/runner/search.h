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
};

// How one sub-search ended.
struct SubEnd {
  enum class Kind : std::uint8_t {
    done,    // every answer below the path was found
    unsafe,  // done, but it changed cells that a later sub-search sees
    failed,  // the machine failed or stopped otherwise ($bkpt, the pool)
  };
  Kind kind = Kind::done;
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
  bool operator==(const SubEnd&) const = default;
};

// How one probe ended: at a choice past its path (after `cycles`), or at an
// end of its own.
struct Probe {
  bool branches = false;
  std::uint64_t cycles = 0;
};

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
  // (a write that backtracking does not undo).
  SubEnd run(const std::string& path,
             const std::function<void(const std::string&)>& answer);

  // Runs along `path` to the next choice past it, in at most `budget`
  // cycles.
  Probe probe(const std::string& path, std::uint64_t budget);

 private:
  SubEnd once(const std::string& path, std::uint64_t skip,
              const std::function<void(const std::string&)>& answer);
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
