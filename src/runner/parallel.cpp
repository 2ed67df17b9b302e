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
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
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

// Each sub-search given runs in the replayer, leaving out the alternatives
// that an earlier run of it gave away; each answer goes at once in a frame
// of its own, so that the coordinator prints it as soon as no earlier one
// can come, and has it when an ending signal comes (it reads the pipes in
// large pieces); then its end. At the choices its run makes past its path, a
// request to give an alternative away is answered with the alternative cut out
// of the run as soon as it has one (not while it still replays its path), or
// with none at its end.
void serve(WorkerLink& link, Replayer& replayer) {
  std::vector<Collected> given;
  Kept kept;
  bool gone = false;
  while (const std::optional<frame::Item> item = next_item(link, given, kept)) {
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
          link.send(frame::encode(frame::Answers{item->index, {line}}));
        },
        given, between, item->cuts);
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

  // One more sub-search, numbered after the others.
  void add_slot() { held_.emplace_back(); }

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
    // Given away by an earlier sub-search, which saw this print of the cells
    // at its first choice when it was done: its answers stand only once its
    // own print is known to be the same, at its end.
    std::optional<std::uint64_t> expected_print;
    // Handed out again after its worker was lost.
    bool again = false;
    // Its lines given to `answer` so far, and how many of the next run's
    // first lines are those (a sub-search run again after a loss).
    std::uint64_t given = 0;
    std::uint64_t skip = 0;
    // The alternatives its run gave away, which a run of it again leaves
    // out: they are sub-searches of their own.
    std::vector<std::string> cuts;
    SubEnd end;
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
  HeldAnswers held(paths.size(), how.held_bytes);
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
  // sub-searches given away that wait for a worker; those of lost workers,
  // handed out before the rest.
  std::map<std::string, std::vector<std::string>> gathered;
  std::map<std::size_t, std::vector<std::uint32_t>> waits;
  std::vector<std::size_t> waiting;
  std::deque<std::size_t> ready;
  std::deque<std::size_t> given;
  std::deque<std::size_t> again;

  // Set once an ending signal came: nothing is handed out or asked after it.
  bool ending = false;
  const std::size_t n = paths.size();
  std::size_t next = 0;
  auto hand_out = [&](int worker) {
    std::size_t item = kNone;
    for (std::deque<std::size_t>* queue : {&again, &ready, &given})
      if (item == kNone && !queue->empty()) {
        item = queue->front();
        queue->pop_front();
      }
    if (item == kNone && next < n) {
      item = split.order.size() == n ? split.order[next] : next;
      ++next;
    }
    if (item == kNone) return;
    // The values of each all-of's end it waited at, before the item.
    if (const auto w = waits.find(item); w != waits.end())
      for (const std::uint32_t choice : w->second) {
        const auto values = gathered.find(paths[item].substr(0, choice));
        frame::Values v{static_cast<std::uint32_t>(item), {choice, {}}};
        if (values != gathered.end()) v.values.values = values->second;
        link.send(worker, frame::encode(v));
      }
    const auto w = static_cast<std::size_t>(worker);
    working[w] = item;
    since[w] = handed++;
    asked[w] = dry[w] = false;
    link.send(worker,
              frame::encode(frame::Item{static_cast<std::uint32_t>(item),
                                        paths[item], slots[item].cuts}));
  };
  // Every idle worker is given the next sub-search; when none is left, the
  // worker longest at its sub-search is asked to give an alternative away,
  // one for each idle worker.
  auto feed = [&] {
    if (ending) return;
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
  auto fail_at = [&](bool unsafe) {
    merged.kind = Merged::Kind::one_process;
    merged.unsafe = unsafe;
    finished = true;
  };
  // Gives the lines held for the sub-search `id`; false (and the rest left
  // to the one-process run, after those given) when they could not be read
  // back.
  auto give_held = [&](std::size_t id) {
    Slot& s = slots[id];
    if (held.take(id, [&](const std::string& line) {
          emit(line);
          ++s.given;
        }))
      return true;
    fail_at(false);
    return false;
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
      const std::size_t id = ordered[head];
      Slot& slot = slots[id];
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
        fail_at(unsafe && e.kind != SubEnd::Kind::failed);
        return;
      }
      for (const Collected& c : e.collected) {
        std::vector<std::string>& values =
            gathered[paths[id].substr(0, c.choice)];
        values.insert(values.end(), c.values.begin(), c.values.end());
      }
      slot.end.collected.clear();
      // A sub-search given away: its answers stand now.
      if (slot.expected_print && !slot.trivial && !give_held(id)) return;
      ++head;
      if (head < ordered.size()) {
        const std::size_t now = ordered[head];
        if (!slots[now].trivial && !slots[now].expected_print &&
            !give_held(now))
          return;
      }
    }
    if (head == ordered.size()) finished = true;
    release();
  };
  // A worker that ended without its sub-search's end, or sent what is no
  // frame, is given no other. A sub-search it was running goes to the
  // other workers, once: run again from its start, leaving out the
  // alternatives it gave away, its answers already given are left out.
  // Lost a second time (or no worker left), it counts as failed, so the
  // one-process run finds what it held.
  auto lose = [&](int worker, bool killed) {
    const auto w = static_cast<std::size_t>(worker);
    lost[w] = true;
    const std::size_t item = working[w];
    working[w] = kNone;
    // Workers end with the coordinator at Ctrl-C (the signal goes to
    // them all): no line, no sub-search handed out again.
    if (ending || (how.ending != nullptr && *how.ending != 0)) return;
    const bool busy = item != kNone && !slots[item].done;
    const bool left = std::find(lost.begin(), lost.end(), false) != lost.end();
    const bool redo = killed && busy && !slots[item].again && left;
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
      feed();
      return;
    }
    s.done = true;
    s.end.kind = SubEnd::Kind::failed;
    if (is_head(item)) advance();
  };
  auto take = [&](int worker, frame::Frame& f) {
    const auto w = static_cast<std::size_t>(worker);
    if (auto* answers = std::get_if<frame::Answers>(&f)) {
      const std::uint32_t index = answers->index;
      if (index >= slots.size()) return;
      Slot& s = slots[index];
      for (std::string& line : answers->lines) {
        if (s.skip > 0) {
          --s.skip;
        } else if (is_head(index) && !s.trivial && !s.expected_print) {
          emit(line);
          ++s.given;
        } else {
          held.add(index, std::move(line));
        }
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
      // An alternative below the giver's path, past it: any other path
      // would break the order, and the worker is heard no more.
      const std::string& giver = paths[working[w]];
      if (g->path->size() <= giver.size() || !g->path->starts_with(giver) ||
          g->path->back() != '1') {
        lose(worker, false);
        return;
      }
      slots[working[w]].cuts.push_back(*g->path);
      // Its place in the order comes after the giver's and before the
      // next sub-search's, both of which are not yet done.
      const std::size_t id = paths.size();
      paths.push_back(std::move(*g->path));
      slots.emplace_back();
      held.add_slot();
      ordered.insert(
          ordered.begin() + static_cast<std::ptrdiff_t>(position(paths[id])),
          id);
      given.push_back(id);
      feed();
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
  // one-process run had printed each answer it found. A sub-search that
  // waits at an all-of's end holds the head there: the answers after it
  // are not complete in order.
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
  merged.subsearches = ordered.size();
  merged.most_held = held.peak();
  merged.spilled = held.spilled();
  if (merged.kind != Merged::Kind::ended) link.close();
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

// The coordinator's end of the pipes. Each worker's pipe is read in large
// pieces into a buffer of its own, from which the frames are taken, so that
// many small frames cost few reads. A share frame also sets the worker's
// flag, which its run looks at.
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

  ~PipeWorkers() override {
    close();
    if (flags_ != nullptr) ::munmap(flags_, flag_bytes_);
  }

  int workers() const override { return static_cast<int>(children_.size()); }

  void send(int worker, const std::string& frame) override {
    Child& c = children_[static_cast<std::size_t>(worker)];
    if (c.to < 0) return;
    if (!send_frame(c.to, frame)) {
      ::close(c.to);
      c.to = -1;
    } else if (flags_ != nullptr && frame::is_share(frame)) {
      flags_[worker].store(1, std::memory_order_release);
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
  Flag* flags_ = nullptr;  // one for each worker
  std::size_t flag_bytes_ = 0;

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
    PipeWorkers::Child child;
    child.pid = child.was = pid;
    child.to = down[1];
    child.from = up[0];
    link->children_.push_back(std::move(child));
  }
  return link;
}

}  // namespace secdr::runner
