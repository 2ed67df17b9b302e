// The search in several processes: the messages, the workers' loop, the
// coordinator's merge in the one-process order, and the forked workers on
// pipes.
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
#include <utility>
#include <vector>

#include "platform/halt.h"
#include "runner/frames.h"

namespace secdr::runner {

namespace {

// The first byte of a message says what it is.
enum Tag : char {
  kItem = 'I',     // to a worker: u32 index, the path
  kStop = 'S',     // to a worker: end
  kAnswers = 'A',  // u32 index, then u32 length and text for each answer
  kEnd = 'E',      // u32 index, u8 kind, u64 answers, cycles, replayed,
                   // collections, marked, u8 branched, u32 count and
                   // the paths assumed, each u32 length and text
  kBye = 'B',      // the worker's last message, after kStop
  kLost = 'X',     // made by the link: the worker is gone
};

// Answers are sent in batches of about this many bytes.
constexpr std::size_t kBatchBytes = 16 * 1024;

}  // namespace

void serve(WorkerLink& link, Replayer& replayer, bool print,
           std::uint64_t max_answers) {
  std::string message;
  while (link.receive(message)) {
    if (message.empty() || message[0] != kItem) {
      link.send(std::string(1, kBye));
      return;
    }
    Fields f(message);
    const std::uint32_t index = f.get32();
    const std::string path = f.rest();
    std::string batch;
    auto begin_batch = [&] {
      batch.assign(1, kAnswers);
      put32(batch, index);
    };
    begin_batch();
    const std::size_t empty = batch.size();
    const SubEnd end =
        replayer.run(path, print, max_answers, [&](const std::string& line) {
          put32(batch, static_cast<std::uint32_t>(line.size()));
          batch += line;
          if (batch.size() >= kBatchBytes) {
            link.send(batch);
            begin_batch();
          }
        });
    if (batch.size() > empty) link.send(batch);
    std::string e(1, kEnd);
    put32(e, index);
    e.push_back(static_cast<char>(end.kind));
    put64(e, end.answers);
    put64(e, end.cycles);
    put64(e, end.replayed);
    put64(e, end.collections);
    put64(e, end.marked);
    e.push_back(end.branched ? 1 : 0);
    put32(e, static_cast<std::uint32_t>(end.assumed.size()));
    for (const std::string& a : end.assumed) {
      put32(e, static_cast<std::uint32_t>(a.size()));
      e += a;
    }
    link.send(e);
  }
}

void refuse(WorkerLink& link) {
  std::string message;
  while (link.receive(message)) {
    if (message.empty() || message[0] != kItem) {
      link.send(std::string(1, kBye));
      return;
    }
    Fields f(message);
    std::string e(1, kEnd);
    put32(e, f.get32());
    e.push_back(static_cast<char>(SubEnd::Kind::failed));
    for (int k = 0; k < 5; ++k) put64(e, 0);
    e.push_back(0);
    put32(e, 0);
    link.send(e);
  }
}

Merged coordinate(CoordinatorLink& link, const Split& split, bool print,
                  std::uint64_t max_answers,
                  const std::function<void(const std::string&)>& answer) {
  struct Slot {
    bool done = false;
    // An earlier sub-search found that the one-process run fails at once
    // here: so must this one, or the two differ.
    bool trivial = false;
    SubEnd end;
    std::vector<std::string> lines;
  };
  const std::size_t n = split.paths.size();
  std::vector<Slot> slots(n);
  std::vector<std::size_t> working(static_cast<std::size_t>(link.workers()), n);
  Merged merged;
  merged.subsearches = n;
  merged.cycles = split.probe_cycles;
  merged.replayed = split.probe_cycles;

  std::size_t next = 0;
  auto hand_out = [&](int worker) {
    if (next == n) return;
    const std::size_t item = split.order.size() == n ? split.order[next] : next;
    ++next;
    std::string m(1, kItem);
    put32(m, static_cast<std::uint32_t>(item));
    m += split.paths[item];
    working[static_cast<std::size_t>(worker)] = item;
    link.send(worker, m);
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
  advance();
  std::string message;
  int worker = 0;
  while (!finished) {
    if (!link.receive(worker, message)) {
      merged.kind = Merged::Kind::one_process;
      break;
    }
    if (message.empty()) continue;
    Fields f(message);
    switch (message[0]) {
      case kAnswers: {
        const std::uint32_t index = f.get32();
        if (index >= n) break;
        while (f.more()) {
          std::string line = f.text(f.get32());
          if (index == head && !slots[index].trivial)
            emit(line);
          else
            slots[index].lines.push_back(std::move(line));
        }
        break;
      }
      case kEnd: {
        const std::uint32_t index = f.get32();
        if (index >= n) break;
        SubEnd& e = slots[index].end;
        e.kind = static_cast<SubEnd::Kind>(f.get(1));
        e.answers = f.get(8);
        e.cycles = f.get(8);
        e.replayed = f.get(8);
        e.collections = f.get(8);
        e.marked = f.get(8);
        e.branched = f.get(1) != 0;
        for (std::uint32_t k = f.get32(); k > 0 && f.more(); --k)
          e.assumed.push_back(f.text(f.get32()));
        slots[index].done = true;
        merged.cycles += e.cycles;
        merged.replayed += e.replayed;
        merged.collections += e.collections;
        merged.marked += e.marked;
        working[static_cast<std::size_t>(worker)] = n;
        hand_out(worker);
        if (index == head) advance();
        break;
      }
      case kLost: {
        // A worker that ended without its sub-search's end: the sub-search
        // counts as failed, so the one-process run finds what it held.
        const std::size_t index = working[static_cast<std::size_t>(worker)];
        if (index < n && !slots[index].done) {
          slots[index].done = true;
          slots[index].end.kind = SubEnd::Kind::failed;
          if (index == head) advance();
        }
        break;
      }
      default:
        break;
    }
  }
  link.close();
  return merged;
}

namespace {

class PipeWorker final : public WorkerLink {
 public:
  PipeWorker(int from, int to) : from_(from), to_(to) {}
  bool receive(std::string& message) override {
    return receive_frame(from_, message);
  }
  void send(const std::string& message) override {
    // The coordinator is gone: nothing is left to do.
    if (!send_frame(to_, message)) _exit(0);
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

  void send(int worker, const std::string& message) override {
    Child& c = children_[static_cast<std::size_t>(worker)];
    if (c.to >= 0 && !send_frame(c.to, message)) lose(c);
  }

  bool receive(int& worker, std::string& message) override {
    std::vector<pollfd> fds;
    std::vector<int> owners;
    for (std::size_t i = 0; i < children_.size(); ++i) {
      if (children_[i].from < 0) continue;
      fds.push_back({children_[i].from, POLLIN, 0});
      owners.push_back(static_cast<int>(i));
    }
    if (fds.empty()) return false;
    for (;;) {
      const int ready = ::poll(fds.data(), fds.size(), -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return false;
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
      if (!receive_frame(c.from, message)) {
        lose(c);
        message.assign(1, kLost);
      }
      return true;
    }
    return receive(worker, message);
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

std::unique_ptr<CoordinatorLink> fork_workers(int jobs, const Inputs& inputs,
                                              bool print,
                                              std::uint64_t max_answers) {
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
      // The child: the ending signals end it quietly (the coordinator
      // reports them), and so does the coordinator's end.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
      for (const PipeWorkers::Child& c : link->children_) {
        ::close(c.to);
        ::close(c.from);
      }
      ::close(down[1]);
      ::close(up[0]);
      PipeWorker worker(down[0], up[1]);
      // Each worker builds its own pool: cheaper than writing over pages
      // shared with the coordinator.
      std::unique_ptr<Replayer> replayer;
      try {
        replayer = std::make_unique<Replayer>(inputs);
      } catch (const Halt&) {
      } catch (const std::bad_alloc&) {
      }
      if (replayer)
        serve(worker, *replayer, print, max_answers);
      else
        refuse(worker);
      _exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    link->children_.push_back({pid, down[1], up[0]});
  }
  return link;
}

}  // namespace secdr::runner
