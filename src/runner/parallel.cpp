// The search in several processes, and the road of a sub-search's answer
// from a worker to the output: `work` (every worker's body, forked or a
// rank of MPI) runs each sub-search it is given in its Replayer and sends
// the answers in answers frames, then the end frame; `coordinate` hands out
// the items and keeps each sub-search's answers until every earlier
// sub-search is done, then gives them to `answer` (secdr-run writes them)
// in the order of the one-process run. Last, the forked workers on pipes.
#include "runner/parallel.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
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

// The next frame from the coordinator, when it is an item; anything else
// (a stop, what is no frame, the coordinator's end) ends the worker, which
// says goodbye when the coordinator can still hear it.
std::optional<frame::Item> next_item(WorkerLink& link) {
  std::string bytes;
  if (!link.receive(bytes)) return std::nullopt;
  frame::Decoded d = frame::decode(bytes);
  if (d.frame)
    if (auto* item = std::get_if<frame::Item>(&*d.frame))
      return std::move(*item);
  link.send(frame::encode(frame::Bye{}));
  return std::nullopt;
}

// Each sub-search given runs in the replayer; its answers go in batches,
// then its end.
void serve(WorkerLink& link, Replayer& replayer) {
  while (const std::optional<frame::Item> item = next_item(link)) {
    frame::Answers batch{item->index, {}};
    std::size_t bytes = 0;
    const SubEnd end = replayer.run(item->path, [&](const std::string& line) {
      batch.lines.push_back(line);
      bytes += line.size();
      if (frame::answers_size(batch.lines.size(), bytes) >= kBatchBytes) {
        link.send(frame::encode(batch));
        batch.lines.clear();
        bytes = 0;
      }
    });
    if (!batch.lines.empty()) link.send(frame::encode(batch));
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
    SubEnd end;
    std::vector<std::string> lines;
  };
  const bool print = request.print;
  const std::uint64_t max_answers = request.max_answers;
  const std::size_t n = split.paths.size();
  std::vector<Slot> slots(n);
  std::vector<std::size_t> working(static_cast<std::size_t>(link.workers()), n);
  // The workers lost: what comes from one after is not heard.
  std::vector<bool> lost(working.size(), false);
  Merged merged;
  merged.subsearches = n;
  merged.cycles = split.probe_cycles;
  merged.replayed = split.probe_cycles;

  std::size_t next = 0;
  auto hand_out = [&](int worker) {
    if (next == n) return;
    const std::size_t item = split.order.size() == n ? split.order[next] : next;
    ++next;
    working[static_cast<std::size_t>(worker)] = item;
    link.send(worker,
              frame::encode(frame::Item{static_cast<std::uint32_t>(item),
                                        split.paths[item]}));
  };
  for (int w = 0; w < link.workers(); ++w) hand_out(w);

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
  std::size_t head = 0;
  // The head is the first sub-search not yet done: its answers are certain
  // as they come. A done head gives way to the next, whose answers so far
  // follow at once.
  auto advance = [&] {
    while (!finished && head < n && slots[head].done) {
      const SubEnd& e = slots[head].end;
      if (!print) {
        merged.answers += e.answers;
        if (at_max()) {
          merged.answers = max_answers;
          finished = true;
          return;
        }
      }
      bool unsafe = e.kind == SubEnd::Kind::unsafe && head + 1 < n;
      if (slots[head].trivial && (e.answers != 0 || e.branched)) unsafe = true;
      for (const std::string& a : e.assumed) {
        const auto at =
            std::lower_bound(split.paths.begin(), split.paths.end(), a);
        if (at == split.paths.end() || *at != a) {
          unsafe = true;
          break;
        }
        slots[static_cast<std::size_t>(at - split.paths.begin())].trivial =
            true;
      }
      if (e.kind == SubEnd::Kind::failed || unsafe) {
        merged.kind = Merged::Kind::one_process;
        merged.unsafe = unsafe && e.kind != SubEnd::Kind::failed;
        finished = true;
        return;
      }
      ++head;
      if (head < n && !slots[head].trivial) {
        for (const std::string& line : slots[head].lines) emit(line);
        slots[head].lines.clear();
        slots[head].lines.shrink_to_fit();
      }
    }
    if (head == n) finished = true;
  };
  // A worker that ended without its sub-search's end, or sent what is no
  // frame: the sub-search counts as failed, so the one-process run finds
  // what it held, and the worker is given no other.
  auto lose = [&](int worker) {
    lost[static_cast<std::size_t>(worker)] = true;
    std::size_t& index = working[static_cast<std::size_t>(worker)];
    if (index < n && !slots[index].done) {
      slots[index].done = true;
      slots[index].end.kind = SubEnd::Kind::failed;
      if (index == head) advance();
    }
    index = n;
  };
  auto take = [&](int worker, frame::Frame& f) {
    if (auto* answers = std::get_if<frame::Answers>(&f)) {
      const std::uint32_t index = answers->index;
      if (index >= n) return;
      for (std::string& line : answers->lines) {
        if (index == head && !slots[index].trivial)
          emit(line);
        else
          slots[index].lines.push_back(std::move(line));
      }
    } else if (auto* end = std::get_if<frame::End>(&f)) {
      const std::uint32_t index = end->index;
      if (index >= n) return;
      SubEnd& e = slots[index].end;
      e = std::move(end->end);
      slots[index].done = true;
      merged.cycles += e.cycles;
      merged.replayed += e.replayed;
      merged.collections += e.collections;
      merged.marked += e.marked;
      working[static_cast<std::size_t>(worker)] = n;
      hand_out(worker);
      if (index == head) advance();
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
  link.close();
  return merged;
}

namespace {

class PipeWorker final : public WorkerLink {
 public:
  PipeWorker(int from, int to) : from_(from), to_(to) {}
  bool receive(std::string& frame) override {
    return receive_frame(from_, frame);
  }
  void send(const std::string& frame) override {
    // The coordinator is gone: nothing is left to do.
    if (!send_frame(to_, frame)) _exit(0);
  }

 private:
  int from_;
  int to_;
};

class PipeWorkers final : public CoordinatorLink {
 public:
  struct Child {
    pid_t pid = -1;
    int to = -1;    // the coordinator writes the items here
    int from = -1;  // and reads the answers here
  };

  ~PipeWorkers() override { close(); }

  int workers() const override { return static_cast<int>(children_.size()); }

  void send(int worker, const std::string& frame) override {
    Child& c = children_[static_cast<std::size_t>(worker)];
    if (c.to >= 0 && !send_frame(c.to, frame)) lose(c);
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
      PipeWorker worker(down[0], up[1]);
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
