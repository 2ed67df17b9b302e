// The search in several processes, and the road of a sub-search's answer
// from a worker to the output: `work` (every worker's body, forked or a
// rank of MPI) runs each sub-search it is given in its Replayer and sends
// the answers in answers frames, then the end frame; `coordinate` hands out
// the items and keeps each sub-search's answers until every earlier
// sub-search is done, then gives them to `answer` (secdr-run writes them)
// in the order of the one-process run. Last, the forked workers on pipes.
#include "runner/parallel.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/halt.h"
#include "runner/frames.h"

namespace secdr::runner {

namespace {

// Answers are sent in batches of about this many bytes.
constexpr std::size_t kBatchBytes = 16 * 1024;

// The frames of the coordinator that came while a sub-search ran and that
// were not for it, to be read after it.
using Kept = std::deque<std::string>;

// The next frame from the coordinator, when it is an item, with the values
// given for it before it; a request to give an alternative away that comes
// between sub-searches is answered with none; anything else (a stop, what
// is no frame, the coordinator's end) ends the worker, which says goodbye
// when the coordinator can still hear it.
std::optional<frame::Item> next_item(WorkerLink& link,
                                     std::vector<Collected>& given,
                                     Kept& kept) {
  given.clear();
  std::string bytes;
  for (;;) {
    if (!kept.empty()) {
      bytes = std::move(kept.front());
      kept.pop_front();
    } else if (!link.receive(bytes)) {
      break;
    }
    frame::Decoded d = frame::decode(bytes);
    if (!d.frame) break;
    if (auto* item = std::get_if<frame::Item>(&*d.frame))
      return std::move(*item);
    if (auto* share = std::get_if<frame::Share>(&*d.frame)) {
      link.send(frame::encode(frame::Given{share->index, std::nullopt}));
      continue;
    }
    auto* values = std::get_if<frame::Values>(&*d.frame);
    if (values == nullptr) break;
    given.push_back(std::move(values->values));
  }
  link.send(frame::encode(frame::Bye{}));
  return std::nullopt;
}

std::optional<frame::Item> next_item(WorkerLink& link) {
  std::vector<Collected> given;
  Kept kept;
  return next_item(link, given, kept);
}

// Each sub-search given runs in the replayer; its answers go in batches,
// then its end. At the choices its run makes past its path, a request to
// give an alternative away is answered with the alternative cut out of the
// run as soon as it has one (not while it still replays its path), or with
// none at its end.
void serve(WorkerLink& link, Replayer& replayer) {
  std::vector<Collected> given;
  Kept kept;
  bool gone = false;
  while (const std::optional<frame::Item> item = next_item(link, given, kept)) {
    frame::Answers batch{item->index, {}};
    std::size_t bytes = 0;
    bool asked = false;
    auto between = [&](const GiveAway& give_away) {
      while (!gone && link.waiting()) {
        std::string message;
        if (!link.receive(message)) {
          gone = true;
          break;
        }
        const frame::Decoded d = frame::decode(message);
        const auto* share =
            d.frame ? std::get_if<frame::Share>(&*d.frame) : nullptr;
        if (share != nullptr && share->index == item->index)
          asked = true;
        else
          kept.push_back(std::move(message));
      }
      if (!asked) return;
      if (std::optional<std::string> path = give_away()) {
        asked = false;
        link.send(frame::encode(frame::Given{item->index, std::move(path)}));
      }
    };
    const SubEnd end = replayer.run(
        item->path,
        [&](const std::string& line) {
          batch.lines.push_back(line);
          bytes += line.size();
          if (frame::answers_size(batch.lines.size(), bytes) >= kBatchBytes) {
            link.send(frame::encode(batch));
            batch.lines.clear();
            bytes = 0;
          }
        },
        given, between);
    if (!batch.lines.empty()) link.send(frame::encode(batch));
    if (asked)
      link.send(frame::encode(frame::Given{item->index, std::nullopt}));
    link.send(frame::encode(frame::End{item->index, end}));
  }
}

// A worker without a world: every sub-search fails.
void refuse(WorkerLink& link) {
  while (const std::optional<frame::Item> item = next_item(link)) {
    frame::End end{item->index, {}};
    end.end.kind = SubEnd::Kind::failed;
    link.send(frame::encode(end));
  }
}

}  // namespace

void work(WorkerLink& link, const SearchRequest& request) {
  // The ending signals end a worker quietly: its coordinator reports them.
  // (An MPI rank may also be ended so by mpirun once its work is done, when
  // rank 0 ends with a status other than 0.)
  for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
  std::unique_ptr<Replayer> replayer;
  try {
    replayer = std::make_unique<Replayer>(request);
  } catch (const Halt&) {
  } catch (const std::bad_alloc&) {
  }
  if (replayer)
    serve(link, *replayer);
  else
    refuse(link);
}

Merged coordinate(CoordinatorLink& link, const Split& split,
                  const SearchRequest& request,
                  const std::function<void(const std::string&)>& answer) {
  struct Slot {
    bool done = false;
    // An earlier sub-search found that the one-process run fails at once
    // here: so must this one, or the two differ.
    bool trivial = false;
    // Given away by an earlier sub-search, which saw this print of the cells
    // at its first choice when it was done: its answers stand only once its
    // own print is known to be the same, at its end.
    std::optional<std::uint64_t> expected_print;
    SubEnd end;
    std::vector<std::string> lines;
  };
  const bool print = request.print;
  const std::uint64_t max_answers = request.max_answers;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The sub-searches by their numbers: the split's first, then those given
  // away by running ones; `ordered` holds the numbers in the order of the
  // one-process run, which is the order of their paths (the one given away
  // below a path comes after the path's own run).
  std::vector<std::string> paths = split.paths;
  std::vector<Slot> slots(paths.size());
  std::vector<std::size_t> ordered(paths.size());
  for (std::size_t k = 0; k < ordered.size(); ++k) ordered[k] = k;
  // The position in `ordered` of the first path not below `path`'s order.
  auto position = [&](const std::string& path) {
    return static_cast<std::size_t>(
        std::lower_bound(ordered.begin(), ordered.end(), path,
                         [&](std::size_t id, const std::string& p) {
                           return paths[id] < p;
                         }) -
        ordered.begin());
  };
  const std::size_t workers = static_cast<std::size_t>(link.workers());
  std::vector<std::size_t> working(workers, kNone);
  // The workers lost: what comes from one after is not heard.
  std::vector<bool> lost(workers, false);
  // Asked to give an alternative away, with no answer yet; answered that
  // it has none in the sub-search it runs.
  std::vector<bool> asked(workers, false);
  std::vector<bool> dry(workers, false);
  // When each worker was given its sub-search, in hand-outs.
  std::vector<std::uint64_t> since(workers, 0);
  std::uint64_t handed = 0;
  Merged merged;
  merged.cycles = split.probe_cycles;
  merged.replayed = split.probe_cycles;

  // The values that the sub-searches done in order added to each all-of's
  // box, by the path to the all-of's choice; the sub-searches that reached
  // an all-of's end before they were given its values, with the choices
  // they wait at, and those whose values are all gathered now; the
  // sub-searches given away that wait for a worker.
  std::map<std::string, std::vector<std::string>> gathered;
  std::map<std::size_t, std::vector<std::uint32_t>> waits;
  std::vector<std::size_t> waiting;
  std::deque<std::size_t> ready;
  std::deque<std::size_t> given;

  const std::size_t n = paths.size();
  std::size_t next = 0;
  auto hand_out = [&](int worker) {
    std::size_t item = kNone;
    if (!ready.empty()) {
      item = ready.front();
      ready.pop_front();
      for (const std::uint32_t choice : waits[item]) {
        const auto values = gathered.find(paths[item].substr(0, choice));
        frame::Values v{static_cast<std::uint32_t>(item), {choice, {}}};
        if (values != gathered.end()) v.values.values = values->second;
        link.send(worker, frame::encode(v));
      }
    } else if (!given.empty()) {
      item = given.front();
      given.pop_front();
    } else if (next < n) {
      item = split.order.size() == n ? split.order[next] : next;
      ++next;
    } else {
      return;
    }
    const auto w = static_cast<std::size_t>(worker);
    working[w] = item;
    since[w] = handed++;
    asked[w] = dry[w] = false;
    link.send(worker, frame::encode(frame::Item{
                          static_cast<std::uint32_t>(item), paths[item]}));
  };
  // Every idle worker is given the next sub-search; when none is left, the
  // worker longest at its sub-search is asked to give an alternative away,
  // one for each idle worker.
  auto feed = [&] {
    std::size_t idle = 0;
    std::size_t asking = 0;
    for (std::size_t w = 0; w < workers; ++w) {
      if (lost[w]) continue;
      if (working[w] == kNone) hand_out(static_cast<int>(w));
      if (working[w] == kNone) ++idle;
      if (asked[w]) ++asking;
    }
    while (asking < idle) {
      std::size_t victim = kNone;
      for (std::size_t w = 0; w < workers; ++w)
        if (!lost[w] && working[w] != kNone && !asked[w] && !dry[w] &&
            (victim == kNone || since[w] < since[victim]))
          victim = w;
      if (victim == kNone) return;
      asked[victim] = true;
      ++asking;
      link.send(static_cast<int>(victim),
                frame::encode(
                    frame::Share{static_cast<std::uint32_t>(working[victim])}));
    }
  };
  feed();

  bool finished = false;
  auto at_max = [&] {
    return max_answers != 0 && merged.answers >= max_answers;
  };
  auto emit = [&](const std::string& line) {
    if (finished) return;
    answer(line);
    ++merged.answers;
    if (at_max()) finished = true;
  };
  // The position in `ordered` of the first sub-search not yet done: its
  // answers are certain as they come.
  std::size_t head = 0;
  auto is_head = [&](std::size_t id) {
    return head < ordered.size() && ordered[head] == id;
  };
  // A sub-search that waits at an all-of's end is ready once every
  // sub-search below the all-of's first alternative, all of them before the
  // first below its second, is done.
  auto release = [&] {
    std::erase_if(waiting, [&](std::size_t item) {
      for (const std::uint32_t choice : waits[item])
        if (head < position(paths[item].substr(0, choice) + '1')) return false;
      ready.push_back(item);
      return true;
    });
  };
  // A done head gives way to the next, whose answers so far follow at once.
  auto advance = [&] {
    while (!finished && head < ordered.size() && slots[ordered[head]].done) {
      Slot& slot = slots[ordered[head]];
      const SubEnd& e = slot.end;
      if (!print) {
        merged.answers += e.answers;
        if (at_max()) {
          merged.answers = max_answers;
          finished = true;
          return;
        }
      }
      bool unsafe = e.kind == SubEnd::Kind::unsafe && head + 1 < ordered.size();
      if (slot.trivial && (e.answers != 0 || e.branched)) unsafe = true;
      if (slot.expected_print && *slot.expected_print != e.entry_print)
        unsafe = true;
      for (const std::string& a : e.assumed) {
        const std::size_t at = position(a);
        if (at == ordered.size() || paths[ordered[at]] != a) {
          unsafe = true;
          break;
        }
        slots[ordered[at]].trivial = true;
      }
      for (const GivenAway& g : e.given_away) {
        const std::size_t at = position(g.path);
        if (at == ordered.size() || paths[ordered[at]] != g.path) {
          unsafe = true;
          break;
        }
        slots[ordered[at]].expected_print = g.print;
      }
      if (e.kind == SubEnd::Kind::failed || unsafe) {
        merged.kind = Merged::Kind::one_process;
        merged.unsafe = unsafe && e.kind != SubEnd::Kind::failed;
        finished = true;
        return;
      }
      for (const Collected& c : e.collected) {
        std::vector<std::string>& values =
            gathered[paths[ordered[head]].substr(0, c.choice)];
        values.insert(values.end(), c.values.begin(), c.values.end());
      }
      slot.end.collected.clear();
      if (slot.expected_print && !slot.trivial)
        for (const std::string& line : slot.lines) emit(line);
      ++head;
      if (head < ordered.size() && !slots[ordered[head]].trivial &&
          !slots[ordered[head]].expected_print) {
        Slot& now = slots[ordered[head]];
        for (const std::string& line : now.lines) emit(line);
        now.lines.clear();
        now.lines.shrink_to_fit();
      }
    }
    if (head == ordered.size()) finished = true;
    release();
  };
  // A worker that ended without its sub-search's end, or sent what is no
  // frame: the sub-search counts as failed, so the one-process run finds
  // what it held, and the worker is given no other.
  auto lose = [&](int worker) {
    lost[static_cast<std::size_t>(worker)] = true;
    std::size_t& index = working[static_cast<std::size_t>(worker)];
    if (index != kNone && !slots[index].done) {
      slots[index].done = true;
      slots[index].end.kind = SubEnd::Kind::failed;
      if (is_head(index)) advance();
    }
    index = kNone;
  };
  auto take = [&](int worker, frame::Frame& f) {
    const auto w = static_cast<std::size_t>(worker);
    if (auto* answers = std::get_if<frame::Answers>(&f)) {
      const std::uint32_t index = answers->index;
      if (index >= slots.size()) return;
      for (std::string& line : answers->lines) {
        if (is_head(index) && !slots[index].trivial &&
            !slots[index].expected_print)
          emit(line);
        else
          slots[index].lines.push_back(std::move(line));
      }
    } else if (auto* end = std::get_if<frame::End>(&f)) {
      const std::uint32_t index = end->index;
      if (index >= slots.size()) return;
      SubEnd& e = slots[index].end;
      e = std::move(end->end);
      merged.cycles += e.cycles;
      merged.replayed += e.replayed;
      merged.collections += e.collections;
      merged.marked += e.marked;
      working[w] = kNone;
      asked[w] = dry[w] = false;
      if (e.kind == SubEnd::Kind::waits) {
        waits[index].push_back(e.waits_at);
        waiting.push_back(index);
        release();
      } else {
        slots[index].done = true;
        if (is_head(index)) advance();
      }
      feed();
    } else if (auto* g = std::get_if<frame::Given>(&f)) {
      asked[w] = false;
      if (g->index != working[w]) return;
      if (!g->path) {
        dry[w] = true;
        return;
      }
      // Its place in the order comes after the giver's and before the
      // next sub-search's, both of which are not yet done.
      const std::size_t id = paths.size();
      paths.push_back(*g->path);
      slots.emplace_back();
      ordered.insert(
          ordered.begin() + static_cast<std::ptrdiff_t>(position(paths[id])),
          id);
      given.push_back(id);
      feed();
    }
  };
  advance();
  std::string bytes;
  int worker = 0;
  while (!finished) {
    const CoordinatorLink::Received got = link.receive(worker, bytes);
    if (got == CoordinatorLink::Received::none) {
      merged.kind = Merged::Kind::one_process;
      break;
    }
    if (worker < 0 || worker >= link.workers() ||
        lost[static_cast<std::size_t>(worker)])
      continue;
    if (got == CoordinatorLink::Received::lost) {
      lose(worker);
      continue;
    }
    frame::Decoded d = frame::decode(bytes);
    if (d.frame)
      take(worker, *d.frame);
    else
      lose(worker);
  }
  merged.subsearches = ordered.size();
  link.close();
  return merged;
}

namespace {

// A worker's flag in memory shared with the coordinator: set once a request
// to give work away is on the worker's pipe, so that the worker, which
// looks at every choice, sees it without a system call.
using Flag = std::atomic<std::uint8_t>;

class PipeWorker final : public WorkerLink {
 public:
  PipeWorker(int from, int to, Flag* flag)
      : from_(from), to_(to), flag_(flag) {}
  bool receive(std::string& frame) override {
    return receive_frame(from_, frame);
  }
  bool waiting() override {
    if (flag_ != nullptr) {
      if (flag_->load(std::memory_order_acquire) == 0) return false;
      // The request may have been read already, between two sub-searches.
      flag_->store(0, std::memory_order_relaxed);
    } else if (++looks_ % kLooks != 0) {
      // Without the shared flag, the pipe is looked at now and then.
      return false;
    }
    pollfd fd{from_, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
  }
  void send(const std::string& frame) override {
    // The coordinator is gone: nothing is left to do.
    if (!send_frame(to_, frame)) _exit(0);
  }

 private:
  static constexpr std::uint32_t kLooks = 1024;
  int from_;
  int to_;
  Flag* flag_;
  std::uint32_t looks_ = 0;
};

class PipeWorkers final : public CoordinatorLink {
 public:
  struct Child {
    pid_t pid = -1;
    int to = -1;    // the coordinator writes the items here
    int from = -1;  // and reads the answers here
  };

  ~PipeWorkers() override {
    close();
    if (flags_ != nullptr) ::munmap(flags_, flag_bytes_);
  }

  int workers() const override { return static_cast<int>(children_.size()); }

  void send(int worker, const std::string& frame) override {
    Child& c = children_[static_cast<std::size_t>(worker)];
    if (c.to >= 0 && !send_frame(c.to, frame)) lose(c);
    if (flags_ != nullptr && frame::is_share(frame))
      flags_[worker].store(1, std::memory_order_release);
  }

  Received receive(int& worker, std::string& frame) override {
    std::vector<pollfd> fds;
    std::vector<int> owners;
    for (std::size_t i = 0; i < children_.size(); ++i) {
      if (children_[i].from < 0) continue;
      fds.push_back({children_[i].from, POLLIN, 0});
      owners.push_back(static_cast<int>(i));
    }
    if (fds.empty()) return Received::none;
    for (;;) {
      const int ready = ::poll(fds.data(), fds.size(), -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Received::none;
      }
      break;
    }
    // Fairness: start after the worker last read.
    const std::size_t count = fds.size();
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = (start_ + k) % count;
      if (fds[i].revents == 0) continue;
      start_ = i + 1;
      worker = owners[i];
      Child& c = children_[static_cast<std::size_t>(worker)];
      if (receive_frame(c.from, frame)) return Received::frame;
      lose(c);
      return Received::lost;
    }
    return receive(worker, frame);
  }

  void close() override {
    for (Child& c : children_) {
      if (c.pid > 0) {
        ::kill(c.pid, SIGKILL);
        int status = 0;
        while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
        }
        c.pid = -1;
      }
      lose(c);
    }
  }

  std::vector<Child> children_;
  Flag* flags_ = nullptr;  // one for each worker
  std::size_t flag_bytes_ = 0;

 private:
  static void lose(Child& c) {
    if (c.to >= 0) ::close(c.to);
    if (c.from >= 0) ::close(c.from);
    c.to = c.from = -1;
  }
  std::size_t start_ = 0;
};

}  // namespace

std::unique_ptr<CoordinatorLink> fork_workers(int jobs,
                                              const SearchRequest& request) {
  auto link = std::make_unique<PipeWorkers>();
  static_assert(sizeof(Flag) == 1 && Flag::is_always_lock_free);
  const auto bytes = static_cast<std::size_t>(std::max(jobs, 1));
  void* shared = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared != MAP_FAILED) {
    link->flags_ = static_cast<Flag*>(shared);
    link->flag_bytes_ = bytes;
    for (std::size_t k = 0; k < bytes; ++k) new (&link->flags_[k]) Flag(0);
  }
  for (int k = 0; k < jobs; ++k) {
    int down[2];
    int up[2];
    if (::pipe(down) != 0) break;
    if (::pipe(up) != 0) {
      ::close(down[0]);
      ::close(down[1]);
      break;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
      for (int fd : {down[0], down[1], up[0], up[1]}) ::close(fd);
      break;
    }
    if (pid == 0) {
      // The child ends with the coordinator. (A WebAssembly build has no
      // processes: its fork fails, and the search runs in one process.)
#ifndef __EMSCRIPTEN__
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
      for (const PipeWorkers::Child& c : link->children_) {
        ::close(c.to);
        ::close(c.from);
      }
      ::close(down[1]);
      ::close(up[0]);
      PipeWorker worker(down[0], up[1],
                        link->flags_ != nullptr ? &link->flags_[k] : nullptr);
      work(worker, request);
      _exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    link->children_.push_back({pid, down[1], up[0]});
  }
  return link;
}

}  // namespace secdr::runner
