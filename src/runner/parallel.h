// The search in several processes: a coordinator that hands out the
// sub-searches of a split, one at a time, to whichever worker is idle, and
// merges their answers in the order of the one-process run; the workers'
// body; the links between them, which carry the frames of frames.h as
// bytes, over pipes to forked workers (--jobs) or over another transport
// (the MPI build's). parallel.cpp shows the whole road of an answer: a
// worker's Replayer finds it, `work` sends it in an answers frame, and
// `coordinate` holds it until every earlier one came, then hands it on.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runner/search.h"

namespace secdr::runner {

// The coordinator's end: a frame to one worker, the next frame from any.
// The frames are bytes here (frames.h encodes and decodes them), so that a
// transport only carries them.
class CoordinatorLink {
 public:
  enum class Received : std::uint8_t {
    frame,  // `frame` holds the bytes of one frame from `worker`
    lost,   // `worker` ended without a whole frame; none comes from it again
    none,   // no worker is left
    // No frame yet: the wait was cut short by a signal or ran its time
    // (a fraction of a second), so that the coordinator can look whether
    // it must end before it waits again.
    waiting,
  };
  virtual ~CoordinatorLink() = default;
  virtual int workers() const = 0;
  virtual void send(int worker, const std::string& frame) = 0;
  // Waits for the next frame from any worker.
  virtual Received receive(int& worker, std::string& frame) = 0;
  // How a lost worker ended, in a few words ("ended by signal 9
  // (Killed)"), and what names it ("process 1234"); empty when the link
  // cannot tell.
  virtual std::string how_lost(int /*worker*/) const { return ""; }
  virtual std::string name(int /*worker*/) const { return ""; }
  // Ends every worker at once, busy or not, for an ending signal: nothing
  // is sent after it, and `receive` gives what they had sent before, then
  // `none`. The process ends soon after, without `close`.
  virtual void end_now() { close(); }
  // Ends the workers, those still busy too; no frame comes after it.
  virtual void close() = 0;
};

// A worker's end.
class WorkerLink {
 public:
  virtual ~WorkerLink() = default;
  // Waits for the next frame; false when the coordinator is gone.
  virtual bool receive(std::string& frame) = 0;
  // Whether a frame (or the coordinator's end) waits to be received, so
  // that `receive` returns at once.
  virtual bool waiting() { return false; }
  virtual void send(const std::string& frame) = 0;
};

// The body of every worker, forked or a rank of MPI: lets the ending signals
// end the process quietly (the coordinator reports them), builds its world from
// the request (its own pool: cheaper than writing over pages shared with
// the coordinator), runs each sub-search it is given and sends its answers
// and its end, until it is told to stop or the coordinator goes. A worker
// whose world cannot be had (its pool) ends each sub-search as failed, so
// that the one-process run reports why.
void work(WorkerLink& link, const SearchRequest& request);

// How the merged search ended.
struct Merged {
  enum class Kind : std::uint8_t {
    done,         // every sub-search done (or max_answers printed)
    one_process,  // the rest must be found by the one-process run
    ended,        // an ending signal came: the answers in order were given
  };
  Kind kind = Kind::done;
  int signal = 0;             // the ending signal, when `ended`
  bool unsafe = false;        // why one_process: a write seen by siblings
  std::uint64_t answers = 0;  // answers printed (or counted) in order
  std::uint64_t subsearches = 0;
  std::uint64_t cycles = 0;    // of every process, the probes included
  std::uint64_t replayed = 0;  // of them, the replayed prefixes and probes
  std::uint64_t collections = 0;
  std::uint64_t marked = 0;
  // The most bytes of later answers held in memory at once, and the bytes
  // written to the temporary file instead.
  std::size_t most_held = 0;
  std::uint64_t spilled = 0;
};

// The answers of later sub-searches held in memory at most, in bytes (each
// line counted with the string that holds it); past it they wait in a
// temporary file.
inline constexpr std::size_t kHeldBytes = 8u << 20;

// How the coordinator holds the later answers, hears an ending signal and
// tells of a lost worker.
struct Coordination {
  std::size_t held_bytes = kHeldBytes;
  // Set by a signal handler to an ending signal's number: the coordinator
  // ends the workers, gives every answer complete in order that they had
  // sent, and returns `ended`.
  const volatile std::sig_atomic_t* ending = nullptr;
  // A line for standard error, without its newline: a worker was lost
  // and its sub-search goes to the others.
  std::function<void(const std::string&)> note;
};

// Runs the split's sub-searches on the link's workers, which were given the
// same request; once none is left to hand out, a running one is asked to
// give an alternative away as a sub-search of its own for an idle worker,
// and the values an all-of's box gathered in sub-searches apart are joined
// in order for its end. Each answer, in the order of the one-process run,
// goes to `answer` (when the request prints them) as soon as no earlier one
// can still come; the answers of later sub-searches wait, in memory up to
// `how.held_bytes`, then in a temporary file. At the request's
// `max_answers` the workers are ended. A worker lost in the middle of a
// sub-search (killed) hands it to the others, once: it is run again from
// its start without the alternatives it gave away, its answers already
// given left out. When a sub-search fails,
// turns out unsafe, is lost twice or its worker sends what is no frame,
// the answers before it stand and the rest is left to the one-process run.
Merged coordinate(CoordinatorLink& link, const Split& split,
                  const SearchRequest& request,
                  const std::function<void(const std::string&)>& answer,
                  const Coordination& how = {});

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

// `jobs` workers forked from this process, linked by pipes, each doing
// `work` until its pipe closes and then ending with _exit; a child never
// returns from here.
std::unique_ptr<CoordinatorLink> fork_workers(int jobs,
                                              const SearchRequest& request);

}  // namespace secdr::runner
