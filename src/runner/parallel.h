// The search in several processes: a coordinator that hands out the
// sub-searches of a split, one at a time, to whichever worker is idle, and
// merges their answers in the order of the one-process run; the workers'
// loop; the links between them as messages of bytes, over pipes to forked
// workers (--jobs) or over another transport (the MPI build's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runner/search.h"

namespace secdr::runner {

// The coordinator's end: a message to one worker, the next message from any.
class CoordinatorLink {
 public:
  virtual ~CoordinatorLink() = default;
  virtual int workers() const = 0;
  virtual void send(int worker, const std::string& message) = 0;
  // Waits for the next message; false when no worker is left.
  virtual bool receive(int& worker, std::string& message) = 0;
  // Ends the workers, those still busy too; no message comes after it.
  virtual void close() = 0;
};

// A worker's end.
class WorkerLink {
 public:
  virtual ~WorkerLink() = default;
  // Waits for the next message; false when the coordinator is gone.
  virtual bool receive(std::string& message) = 0;
  virtual void send(const std::string& message) = 0;
};

// A worker: runs each sub-search it is given and sends its answers (with
// `print`) and its end, until it is told to stop or the coordinator goes.
void serve(WorkerLink& link, Replayer& replayer, bool print,
           std::uint64_t max_answers);

// A worker that has no world (its pool could not be had): each sub-search
// it is given ends as failed, so that the one-process run reports why.
void refuse(WorkerLink& link);

// How the merged search ended.
struct Merged {
  enum class Kind : std::uint8_t {
    done,        // every sub-search done (or max_answers printed)
    one_process  // the rest must be found by the one-process run
  };
  Kind kind = Kind::done;
  bool unsafe = false;        // why one_process: a write seen by siblings
  std::uint64_t answers = 0;  // answers printed (or counted) in order
  std::uint64_t subsearches = 0;
  std::uint64_t cycles = 0;    // of every process, the probes included
  std::uint64_t replayed = 0;  // of them, the replayed prefixes and probes
  std::uint64_t collections = 0;
  std::uint64_t marked = 0;
};

// Runs the split's sub-searches on the link's workers. Each answer, in the
// order of the one-process run, goes to `answer` (with `print`) as soon as
// no earlier one can still come; at `max_answers` (0: no limit) the workers
// are ended. When a sub-search fails or turns out unsafe, the answers before
// it stand and the rest is left to the one-process run.
Merged coordinate(CoordinatorLink& link, const Split& split, bool print,
                  std::uint64_t max_answers,
                  const std::function<void(const std::string&)>& answer);

// The ranks of a job that shares the search (the MPI build's): rank 0
// reads the inputs and coordinates, the others are workers.
class Ranks {
 public:
  virtual ~Ranks() = default;
  virtual int rank() const = 0;
  // From rank 0 to every rank: the status of reading the inputs (the code
  // of ExitStatus::result when they were read), their texts and the text
  // of the source map (empty for none).
  virtual void share(int& status, std::string& program, std::string& arguments,
                     std::string& map) = 0;
  // Rank 0's link to the other ranks; every other rank's link to rank 0.
  virtual std::unique_ptr<CoordinatorLink> coordinator() = 0;
  virtual std::unique_ptr<WorkerLink> worker() = 0;
};

// `jobs` workers forked from this process, linked by pipes, each with a
// world of its own. Each child serves until its pipe closes and then ends
// with _exit; a child never returns from here.
std::unique_ptr<CoordinatorLink> fork_workers(int jobs, const Inputs& inputs,
                                              bool print,
                                              std::uint64_t max_answers);

}  // namespace secdr::runner
