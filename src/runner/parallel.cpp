// The search in several processes, and the road of a sub-search's answer
// from a worker to the output: `work` (every worker's body, forked or a
// rank of MPI) runs each sub-search it is given in its Replayer and sends
// the answers in answers frames, then the end frame; `coordinate` hands out
// the items and keeps each sub-search's answers until every earlier
// sub-search is done, then gives them to `answer` (secdr-run writes them)
// in the order of the one-process run. Last, the forked workers on pipes.
#include "runner/parallel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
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

// Answers are sent in batches of about this many bytes: none, each answer
// goes at once in a frame of its own, so that the coordinator prints it as
// soon as no earlier one can come, and has it when an ending signal comes.
// (The coordinator reads the pipes in large pieces.)
constexpr std::size_t kBatchBytes = 0;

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

namespace {

// The answers of the sub-searches after the head, each sub-search's in its
// order: in memory up to a number of bytes; past it the sub-search holding
// the most in memory has those lines written to a temporary file, in one
// extent, each line as its length in four bytes and its bytes. The file is
// made (O_TMPFILE, else mkostemp and unlinked at once) in TMPDIR or /tmp,
// unseen by others and gone with the process; when it cannot be made or
// written, the lines stay in memory.
class HeldAnswers {
 public:
  HeldAnswers(std::size_t slots, std::size_t most_in_memory)
      : held_(slots), most_(most_in_memory) {}
  ~HeldAnswers() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldAnswers(const HeldAnswers&) = delete;
  HeldAnswers& operator=(const HeldAnswers&) = delete;

  void add(std::size_t slot, std::string line) {
    Held& h = held_[slot];
    const std::size_t cost = cost_of(line);
    h.tail.push_back(std::move(line));
    h.tail_bytes += cost;
    in_memory_ += cost;
    while (in_memory_ > most_ && !no_file_) {
      std::size_t largest = slot;
      for (std::size_t k = 0; k < held_.size(); ++k)
        if (held_[k].tail_bytes > held_[largest].tail_bytes) largest = k;
      if (!spill(held_[largest])) break;
    }
    peak_ = std::max(peak_, in_memory_);
  }

  // Gives each line held for `slot`, in order, and forgets them; false
  // when the file could not be read back (the lines given stand).
  bool take(std::size_t slot,
            const std::function<void(const std::string&)>& give) {
    Held& h = held_[slot];
    bool read = true;
    for (const Extent& e : h.extents)
      if (read) read = read_back(e, give);
    if (read)
      for (const std::string& line : h.tail) give(line);
    drop(slot);
    return read;
  }

  void drop(std::size_t slot) {
    Held& h = held_[slot];
    in_memory_ -= h.tail_bytes;
    h = Held{};
  }

  std::size_t peak() const { return peak_; }
  std::uint64_t spilled() const { return spilled_; }

 private:
  struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };
  struct Held {
    std::vector<Extent> extents;    // written out, before the tail
    std::vector<std::string> tail;  // in memory
    std::size_t tail_bytes = 0;
  };

  static std::size_t cost_of(const std::string& line) {
    return line.size() + sizeof(std::string);
  }

  bool open_file() {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = "/tmp";
#ifdef O_TMPFILE
    fd_ = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) return true;
#endif
    std::string name = std::string(dir) + "/secdr-run-answers-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) return false;
    ::unlink(name.c_str());
    return true;
  }

  bool spill(Held& h) {
    if (h.tail.empty()) return false;
    if (fd_ < 0 && !open_file()) {
      no_file_ = true;
      return false;
    }
    std::string bytes;
    for (const std::string& line : h.tail) {
      const auto size = static_cast<std::uint32_t>(line.size());
      for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>(size >> (8 * i)));
      bytes += line;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(end_ + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        no_file_ = true;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    h.extents.push_back({end_, bytes.size()});
    end_ += bytes.size();
    spilled_ += bytes.size();
    in_memory_ -= h.tail_bytes;
    h.tail.clear();
    h.tail.shrink_to_fit();
    h.tail_bytes = 0;
    return true;
  }

  // The lines of an extent, read a piece at a time.
  bool read_back(const Extent& e,
                 const std::function<void(const std::string&)>& give) const {
    constexpr std::size_t kPiece = 64 * 1024;
    std::string buffer;
    std::size_t at = 0;
    std::uint64_t next = e.offset;
    const std::uint64_t last = e.offset + e.size;
    auto have = [&](std::size_t need) {
      if (buffer.size() - at >= need) return true;
      buffer.erase(0, at);
      at = 0;
      while (buffer.size() < need && next < last) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(
                std::max(need - buffer.size(), kPiece), last - next));
        const std::size_t old = buffer.size();
        buffer.resize(old + want);
        const ssize_t n =
            ::pread(fd_, buffer.data() + old, want, static_cast<off_t>(next));
        if (n < 0 && errno == EINTR) {
          buffer.resize(old);
          continue;
        }
        if (n <= 0) return false;
        buffer.resize(old + static_cast<std::size_t>(n));
        next += static_cast<std::uint64_t>(n);
      }
      return buffer.size() >= need;
    };
    while (next < last || at < buffer.size()) {
      if (!have(4)) return false;
      std::uint32_t size = 0;
      for (int i = 0; i < 4; ++i)
        size |= static_cast<std::uint32_t>(static_cast<unsigned char>(
                    buffer[at + static_cast<std::size_t>(i)]))
                << (8 * i);
      if (!have(4 + static_cast<std::size_t>(size))) return false;
      give(buffer.substr(at + 4, size));
      at += 4 + static_cast<std::size_t>(size);
    }
    return true;
  }

  std::vector<Held> held_;
  std::size_t most_;
  std::size_t in_memory_ = 0;
  std::size_t peak_ = 0;
  std::uint64_t spilled_ = 0;
  int fd_ = -1;
  bool no_file_ = false;
  std::uint64_t end_ = 0;
};

}  // namespace

Merged coordinate(CoordinatorLink& link, const Split& split,
                  const SearchRequest& request,
                  const std::function<void(const std::string&)>& answer,
                  const Coordination& how) {
  struct Slot {
    bool done = false;
    // An earlier sub-search found that the one-process run fails at once
    // here: so must this one, or the two differ.
    bool trivial = false;
    // Handed out again after its worker was lost.
    bool again = false;
    // Its lines given to `answer` so far, and how many of the next run's
    // first lines are those (a sub-search run again after a loss).
    std::uint64_t given = 0;
    std::uint64_t skip = 0;
    SubEnd end;
  };
  const bool print = request.print;
  const std::uint64_t max_answers = request.max_answers;
  const std::size_t n = split.paths.size();
  std::vector<Slot> slots(n);
  HeldAnswers held(n, how.held_bytes);
  std::vector<std::size_t> working(static_cast<std::size_t>(link.workers()), n);
  // The workers lost: what comes from one after is not heard.
  std::vector<bool> lost(working.size(), false);
  Merged merged;
  merged.subsearches = n;
  merged.cycles = split.probe_cycles;
  merged.replayed = split.probe_cycles;

  // Set once an ending signal came: nothing is handed out after it.
  bool ending = false;
  std::size_t next = 0;
  // The sub-searches of lost workers, handed out before the rest.
  std::vector<std::size_t> again;
  auto hand_out = [&](int worker) {
    if (ending) return;
    std::size_t item = n;
    if (!again.empty()) {
      item = again.front();
      again.erase(again.begin());
    } else if (next < n) {
      item = split.order.size() == n ? split.order[next] : next;
      ++next;
    } else {
      return;
    }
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
  auto fail_at = [&](bool unsafe) {
    merged.kind = Merged::Kind::one_process;
    merged.unsafe = unsafe;
    finished = true;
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
        fail_at(unsafe && e.kind != SubEnd::Kind::failed);
        return;
      }
      ++head;
      if (head < n && !slots[head].trivial) {
        Slot& s = slots[head];
        const bool read = held.take(head, [&](const std::string& line) {
          emit(line);
          ++s.given;
        });
        // The held answers could not be read back: the one-process run
        // finds them, after those given.
        if (!read) {
          fail_at(false);
          return;
        }
      }
    }
    if (head == n) finished = true;
  };
  // A worker that ended without its sub-search's end, or sent what is no
  // frame, is given no other. A sub-search it was running goes to the
  // other workers, once: run again from its start, its answers already
  // given are left out. Lost a second time (or no worker left), it counts
  // as failed, so the one-process run finds what it held.
  auto lose = [&](int worker, bool killed) {
    lost[static_cast<std::size_t>(worker)] = true;
    std::size_t& index = working[static_cast<std::size_t>(worker)];
    const std::size_t item = index;
    index = n;
    // Workers end with the coordinator at Ctrl-C (the signal goes to
    // them all): no line, no sub-search handed out again.
    if (ending || (how.ending != nullptr && *how.ending != 0)) return;
    const bool busy = item < n && !slots[item].done;
    int left = 0;
    for (std::size_t w = 0; w < lost.size(); ++w)
      if (!lost[w]) ++left;
    const bool redo = killed && busy && !slots[item].again && left > 0;
    if (killed && how.note) {
      std::string line = "secdr-run: worker " + std::to_string(worker + 1);
      const std::string name = link.name(worker);
      if (!name.empty()) line += " (" + name + ")";
      const std::string ended = link.how_lost(worker);
      line += " " + (ended.empty() ? std::string("was lost") : ended);
      line += redo   ? "; its sub-search goes to the other workers"
              : busy ? "; the search goes on in one process"
                     : "";
      how.note(line);
    }
    if (!busy) return;
    Slot& s = slots[item];
    if (redo) {
      s.again = true;
      s.skip = s.given;
      held.drop(item);
      again.push_back(item);
      for (std::size_t w = 0; w < working.size() && !again.empty(); ++w)
        if (!lost[w] && working[w] == n) hand_out(static_cast<int>(w));
      return;
    }
    s.done = true;
    s.end.kind = SubEnd::Kind::failed;
    if (item == head) advance();
  };
  auto take = [&](int worker, frame::Frame& f) {
    if (auto* answers = std::get_if<frame::Answers>(&f)) {
      const std::uint32_t index = answers->index;
      if (index >= n) return;
      Slot& s = slots[index];
      for (std::string& line : answers->lines) {
        if (s.skip > 0) {
          --s.skip;
        } else if (index == head && !s.trivial) {
          emit(line);
          ++s.given;
        } else {
          held.add(index, std::move(line));
        }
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
  // A frame from a worker still heard.
  auto hear = [&](CoordinatorLink::Received got, int worker,
                  const std::string& bytes) {
    if (worker < 0 || worker >= link.workers() ||
        lost[static_cast<std::size_t>(worker)])
      return;
    if (got == CoordinatorLink::Received::lost) {
      lose(worker, true);
      return;
    }
    frame::Decoded d = frame::decode(bytes);
    if (d.frame)
      take(worker, *d.frame);
    else
      lose(worker, false);
  };
  // An ending signal: the workers are ended, and what they had sent is
  // taken, so that every answer complete in order is given, as the
  // one-process run had printed each answer it found.
  auto end_by = [&](int signal) {
    ending = true;
    link.end_now();
    std::string bytes;
    int worker = 0;
    for (;;) {
      const CoordinatorLink::Received got = link.receive(worker, bytes);
      if (got == CoordinatorLink::Received::none ||
          got == CoordinatorLink::Received::waiting)
        break;
      if (!finished) hear(got, worker, bytes);
    }
    merged.kind = Merged::Kind::ended;
    merged.signal = signal;
  };
  advance();
  std::string bytes;
  int worker = 0;
  while (!finished) {
    if (how.ending != nullptr && *how.ending != 0) {
      end_by(*how.ending);
      break;
    }
    const CoordinatorLink::Received got = link.receive(worker, bytes);
    if (got == CoordinatorLink::Received::waiting) continue;
    if (got == CoordinatorLink::Received::none) {
      merged.kind = Merged::Kind::one_process;
      break;
    }
    hear(got, worker, bytes);
  }
  merged.most_held = held.peak();
  merged.spilled = held.spilled();
  if (merged.kind != Merged::Kind::ended) link.close();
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

// The coordinator's end of the pipes. Each worker's pipe is read in large
// pieces into a buffer of its own, from which the frames are taken, so that
// many small frames cost few reads.
class PipeWorkers final : public CoordinatorLink {
 public:
  struct Child {
    pid_t pid = -1;
    int to = -1;         // the coordinator writes the items here
    int from = -1;       // and reads the answers here
    std::string in;      // read from `from`, not yet taken
    std::size_t at = 0;  // where the next frame begins in `in`
    bool ended = false;  // `from` reached its end, or failed
    std::string how;     // how the process ended, once reaped
    pid_t was = -1;      // its process, for the name
  };

  ~PipeWorkers() override { close(); }

  int workers() const override { return static_cast<int>(children_.size()); }

  void send(int worker, const std::string& frame) override {
    Child& c = children_[static_cast<std::size_t>(worker)];
    if (c.to >= 0 && !send_frame(c.to, frame)) {
      ::close(c.to);
      c.to = -1;
    }
  }

  Received receive(int& worker, std::string& frame) override {
    const std::size_t count = children_.size();
    for (;;) {
      // A whole frame already read, or the end of a worker whose frames
      // were all taken; fairness: start after the worker last served.
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = (start_ + k) % count;
        Child& c = children_[i];
        if (c.from < 0) continue;
        if (take_frame(c, frame)) {
          start_ = i + 1;
          worker = static_cast<int>(i);
          return Received::frame;
        }
        if (c.ended) {
          start_ = i + 1;
          worker = static_cast<int>(i);
          reap(c);
          lose(c);
          return Received::lost;
        }
      }
      std::vector<pollfd> fds;
      std::vector<std::size_t> owners;
      for (std::size_t i = 0; i < count; ++i) {
        if (children_[i].from < 0) continue;
        fds.push_back({children_[i].from, POLLIN, 0});
        owners.push_back(i);
      }
      if (fds.empty()) return Received::none;
      const int ready = ::poll(fds.data(), fds.size(), kLookMilliseconds);
      if (ready < 0 && errno != EINTR) return Received::none;
      if (ready <= 0) return Received::waiting;
      for (std::size_t k = 0; k < fds.size(); ++k)
        if (fds[k].revents != 0) read_more(children_[owners[k]]);
    }
  }

  std::string how_lost(int worker) const override {
    return children_[static_cast<std::size_t>(worker)].how;
  }

  std::string name(int worker) const override {
    const pid_t pid = children_[static_cast<std::size_t>(worker)].was;
    return pid > 0 ? "process " + std::to_string(pid) : "";
  }

  void end_now() override {
    // Ended and reaped, each has written all it will: its pipe holds the
    // rest, then its end.
    for (Child& c : children_) {
      if (c.to >= 0) ::close(c.to);
      c.to = -1;
      if (c.pid > 0) {
        ::kill(c.pid, SIGKILL);
        reap(c);
      }
    }
  }

  void close() override {
    for (Child& c : children_) {
      if (c.pid > 0) {
        ::kill(c.pid, SIGKILL);
        reap(c);
      }
      lose(c);
    }
  }

  std::vector<Child> children_;

 private:
  // How long a wait for frames lasts before the coordinator looks again.
  static constexpr int kLookMilliseconds = 100;
  static constexpr std::size_t kPiece = 64 * 1024;

  static bool take_frame(Child& c, std::string& frame) {
    const std::size_t left = c.in.size() - c.at;
    if (left < 4) return false;
    std::uint32_t size = 0;
    for (std::size_t i = 0; i < 4; ++i)
      size |=
          static_cast<std::uint32_t>(static_cast<unsigned char>(c.in[c.at + i]))
          << (8 * i);
    if (left - 4 < size) return false;
    frame.assign(c.in, c.at + 4, size);
    c.at += 4 + static_cast<std::size_t>(size);
    return true;
  }

  static void read_more(Child& c) {
    c.in.erase(0, c.at);
    c.at = 0;
    const std::size_t old = c.in.size();
    c.in.resize(old + kPiece);
    ssize_t n;
    do {
      n = ::read(c.from, c.in.data() + old, kPiece);
    } while (n < 0 && errno == EINTR);
    c.in.resize(old + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n <= 0) c.ended = true;
  }

  // Waits for the process (it has ended, or is ending: its pipe is closed)
  // and keeps how it ended.
  static void reap(Child& c) {
    if (c.pid <= 0) return;
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(c.pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    c.pid = -1;
    if (got < 0) return;
    if (WIFSIGNALED(status)) {
      const int s = WTERMSIG(status);
      const char* what = ::strsignal(s);
      c.how = "ended by signal " + std::to_string(s) +
              (what != nullptr ? " (" + std::string(what) + ")" : "");
    } else if (WIFEXITED(status)) {
      c.how = "ended with status " + std::to_string(WEXITSTATUS(status));
    }
  }

  static void lose(Child& c) {
    if (c.to >= 0) ::close(c.to);
    if (c.from >= 0) ::close(c.from);
    c.to = c.from = -1;
    c.in = std::string();
    c.at = 0;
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
    PipeWorkers::Child child;
    child.pid = child.was = pid;
    child.to = down[1];
    child.from = up[0];
    link->children_.push_back(std::move(child));
  }
  return link;
}

}  // namespace secdr::runner
