// The parallel search's frames and its coordinator, in-process: every kind
// of frame through the codec and back, bytes that hold no frame refused with
// a reason, the coordinator driven through a fake link whose workers end out
// of order, get lost or find their sub-search unsafe, and the workers' body
// on a fake link with a real machine behind it.
#include "runner/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lisp/compiler.h"
#include "runner/frames.h"
#include "runner/search.h"
#include "support/world.h"

namespace secdr::runner {
namespace {

std::string u32(std::uint32_t v) {
  std::string m;
  for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>(v >> (8 * i)));
  return m;
}

SubEnd sub_end(SubEnd::Kind kind, std::uint64_t answers,
               std::uint64_t cycles = 100) {
  SubEnd e;
  e.kind = kind;
  e.answers = answers;
  e.cycles = cycles;
  e.replayed = cycles / 4;
  e.collections = 1;
  e.marked = 7;
  return e;
}

// ---- The codec ----

frame::End full_end() {
  frame::End f{0xfffffffe, sub_end(SubEnd::Kind::unsafe, ~0ULL, 1ULL << 40)};
  f.end.branched = true;
  f.end.assumed = {"01", "", "0001"};
  f.end.waits_at = 9;
  f.end.collected = {{1, {"a", ""}}, {0xffffffff, {}}};
  f.end.entry_print = ~0ULL - 1;
  f.end.given_away = {{"011", 42}, {"", 0}};
  return f;
}

TEST(ParallelFrames, EveryKindOfFrameReadsBackAsItWasWritten) {
  const std::vector<frame::Frame> frames = {
      frame::Item{0, "", {}},
      frame::Item{7, "0110", {}},
      frame::Item{8, "01", {"0101", "", std::string("1\0", 2)}},
      frame::Stop{},
      frame::Answers{3, {}},
      frame::Answers{3, {"(1 2)", "", std::string("a\0b", 3)}},
      frame::Answers{0, {std::string(20000, 'x')}},
      frame::End{5, {}},
      frame::End{1, sub_end(SubEnd::Kind::failed, 0)},
      full_end(),
      frame::Bye{},
      frame::Values{2, {}},
      frame::Values{0xffffffff, {7, {"p", std::string("n\0\0\0\1", 5), ""}}},
      frame::Share{3},
      frame::Given{3, std::nullopt},
      frame::Given{4, ""},
      frame::Given{5, "0110"},
  };
  for (const frame::Frame& f : frames) {
    const std::string bytes = frame::encode(f);
    const frame::Decoded d = frame::decode(bytes);
    ASSERT_TRUE(d.frame.has_value()) << d.error;
    EXPECT_EQ(*d.frame, f) << "frame of kind " << f.index();
    EXPECT_TRUE(d.error.empty());
    if (const auto* a = std::get_if<frame::Answers>(&f)) {
      std::size_t text = 0;
      for (const std::string& line : a->lines) text += line.size();
      EXPECT_EQ(bytes.size(), frame::answers_size(a->lines.size(), text));
    }
  }
}

TEST(ParallelFrames, BytesThatHoldNoFrameAreRefusedWithTheReason) {
  const std::string end = frame::encode(full_end());
  struct Case {
    std::string bytes;
    std::string error;
  };
  // Each case's bytes and a part of the error they are refused with.
  const std::vector<Case> cases = {
      {"", "an empty frame"},
      {"Q", "a frame of 1 bytes whose first byte, 81, is no kind of frame"},
      {std::string(1, '\0'), "first byte, 0, is no kind of frame"},
      {"I\x01\x02", "an item frame of 3 bytes: it ends inside its index"},
      {"I" + u32(0) + u32(2) + u32(1) + "1",
       "an item frame of 14 bytes: it ends inside its cut"},
      {"S!", "a stop frame of 2 bytes: 1 bytes follow its last field"},
      {std::string("B\0", 2), "a bye frame of 2 bytes: 1 bytes follow"},
      {"A", "an answers frame of 1 bytes: it ends inside its index"},
      {"A" + u32(0) + "\x03", "it ends inside its line"},
      {"A" + u32(0) + u32(100) + "abc",
       "an answers frame of 12 bytes: its line of 100 bytes runs past its end"},
      {"A" + u32(0) + u32(0xffffffff),
       "its line of 4294967295 bytes runs past its end"},
      {"A" + u32(0) + u32(1) + "a" + u32(9) + "b",
       "its line of 9 bytes runs past its end"},
      {"E" + u32(0) + "\x04" + std::string(41, '\0') + u32(0),
       "an end frame of 51 bytes: its kind 4 is none"},
      {"H" + u32(1) + "x", "a share frame of 6 bytes: 1 bytes follow"},
      {"G" + u32(1) + "\x02",
       "a given frame of 6 bytes: its given flag 2 is neither 0 nor 1"},
      {"G" + u32(1) + std::string(1, '\0') + "01",
       "a given frame of 8 bytes: 2 bytes follow its last field"},
      {"V" + u32(0) + u32(1) + u32(2) + u32(1) + "a",
       "a values frame of 18 bytes: it ends inside its value"},
      {"E" + u32(0) + std::string(41, '\0') + "\x02" + u32(0),
       "its branched flag 2 is neither 0 nor 1"},
      {"E" + u32(0) + std::string(42, '\0') + u32(1000000),
       "it ends inside its path assumed"},
      {"E" + u32(0) + std::string(42, '\0') + u32(1) + u32(5) + "01",
       "its path assumed of 5 bytes runs past its end"},
      {end + "z", "an end frame of " + std::to_string(end.size() + 1) +
                      " bytes: 1 bytes follow its last field"},
  };
  for (const Case& c : cases) {
    const frame::Decoded d = frame::decode(c.bytes);
    EXPECT_FALSE(d.frame.has_value()) << c.error;
    EXPECT_NE(d.error.find(c.error), std::string::npos)
        << "error: " << d.error << "\nexpected within it: " << c.error;
  }
}

TEST(ParallelFrames, AnEndFrameCutShortAnywhereIsRefused) {
  const std::string end = frame::encode(full_end());
  for (std::size_t size = 1; size < end.size(); ++size) {
    const frame::Decoded d = frame::decode(end.substr(0, size));
    EXPECT_FALSE(d.frame.has_value()) << "cut at " << size;
    EXPECT_NE(d.error.find("an end frame of " + std::to_string(size)),
              std::string::npos)
        << d.error;
  }
}

// ---- The coordinator on a fake link ----

// What the fake worker given a path does: sends each line in a frame of its
// own, then its end, or is lost, or sends bytes that are no frame.
// A worker asked to give an alternative away gives `gives` (before its
// end, which waits for the question) or none; one with `waits_at` first
// ends waiting for the values of an all-of, and is handed its path again.
struct Script {
  std::vector<std::string> lines;
  SubEnd end;
  // lost_once: lost after its lines the first time it is handed out, then
  // as `end` (a worker killed, its sub-search run again by another).
  enum class Then { end, lost, garbage, lost_once } then = Then::end;
  std::optional<std::string> gives;
  std::optional<std::uint32_t> waits_at;
};

class FakeLink final : public CoordinatorLink {
 public:
  // Which busy worker's next frame comes first: the worker handed an item
  // last among those with frames waiting (so later items end first), or the
  // workers in turn, one frame each, from the last (their frames
  // interleave).
  enum class Order { latest_first, in_turn };

  // A worker asked to count sends no lines.
  FakeLink(int workers, std::map<std::string, Script> scripts, Order order,
           bool print)
      : queues_(static_cast<std::size_t>(workers)),
        scripts_(std::move(scripts)),
        order_(order),
        print_(print) {}

  int workers() const override { return static_cast<int>(queues_.size()); }

  void send(int worker, const std::string& bytes) override {
    ASSERT_FALSE(closed);
    const frame::Decoded d = frame::decode(bytes);
    ASSERT_TRUE(d.frame.has_value()) << d.error;
    auto& q = queues_[static_cast<std::size_t>(worker)];
    auto& held = held_[worker];
    if (const auto* values = std::get_if<frame::Values>(&*d.frame)) {
      values_given.push_back(*values);
      return;
    }
    if (const auto* share = std::get_if<frame::Share>(&*d.frame)) {
      asked.push_back(worker);
      const Script* s = running_[worker];
      const bool gives = !held.empty() && s != nullptr && s->gives;
      q.push_back({false, frame::encode(frame::Given{
                              share->index, gives ? s->gives : std::nullopt})});
      for (Event& e : held) q.push_back(std::move(e));
      held.clear();
      return;
    }
    const auto* item = std::get_if<frame::Item>(&*d.frame);
    ASSERT_NE(item, nullptr);
    handed.push_back(item->path);
    cuts_handed.push_back(item->cuts);
    const Script& s = scripts_.at(item->path);
    running_[worker] = &s;
    if (s.waits_at && waited_.insert(item->path).second) {
      SubEnd waits;
      waits.kind = SubEnd::Kind::waits;
      waits.waits_at = *s.waits_at;
      q.push_back({false, frame::encode(frame::End{item->index, waits})});
      latest_.push_back(worker);
      return;
    }
    // Run again without what it gave away, it gives nothing more.
    const bool gives =
        s.gives && std::find(item->cuts.begin(), item->cuts.end(), *s.gives) ==
                       item->cuts.end();
    auto& out = gives ? held : q;
    if (print_)
      for (const std::string& line : s.lines)
        q.push_back(
            {false, frame::encode(frame::Answers{item->index, {line}})});
    const bool first = ++handed_times_[item->path] == 1;
    switch (s.then) {
      case Script::Then::lost_once:
        out.push_back(
            {first,
             first ? "" : frame::encode(frame::End{item->index, s.end})});
        break;
      case Script::Then::end:
        out.push_back({false, frame::encode(frame::End{item->index, s.end})});
        break;
      case Script::Then::lost:
        q.push_back({true, ""});
        break;
      case Script::Then::garbage:
        q.push_back({false, "E" + u32(item->index)});
        // What it sends after is not heard.
        q.push_back({false, frame::encode(frame::End{item->index, s.end})});
        break;
    }
    latest_.push_back(worker);
  }

  Received receive(int& worker, std::string& bytes) override {
    EXPECT_FALSE(closed);
    const int n = workers();
    worker = -1;
    if (order_ == Order::latest_first) {
      for (auto w = latest_.rbegin(); w != latest_.rend(); ++w)
        if (!queues_[static_cast<std::size_t>(*w)].empty()) {
          worker = *w;
          break;
        }
    } else {
      for (int k = 0; k < n && worker < 0; ++k) {
        const int w = (turn_ + n - k) % n;
        if (!queues_[static_cast<std::size_t>(w)].empty()) worker = w;
      }
      turn_ = (worker + n - 1) % n;
    }
    if (worker < 0) return Received::none;
    auto& q = queues_[static_cast<std::size_t>(worker)];
    const Event e = q.front();
    q.pop_front();
    if (e.lost) {
      q.clear();
      return Received::lost;
    }
    bytes = e.bytes;
    return Received::frame;
  }

  void close() override { closed = true; }

  std::vector<std::string> handed;
  std::vector<std::vector<std::string>> cuts_handed;  // with each item
  std::vector<frame::Values> values_given;
  std::vector<int> asked;  // the workers asked to give away, in turn
  bool closed = false;

 private:
  struct Event {
    bool lost;
    std::string bytes;
  };
  std::map<int, std::deque<Event>> held_;
  std::map<int, const Script*> running_;
  std::set<std::string> waited_;
  std::vector<std::deque<Event>> queues_;
  std::map<std::string, int> handed_times_;
  std::vector<int> latest_;
  std::map<std::string, Script> scripts_;
  Order order_;
  bool print_;
  int turn_ = 0;
};

// A split of five sub-searches, handed out largest-looking first.
Split five_paths() {
  Split s;
  s.paths = {"00", "01", "10", "110", "111"};
  s.order = {4, 2, 0, 3, 1};
  s.probes = 4;
  s.probe_cycles = 1000;
  return s;
}

std::map<std::string, Script> answering(const Split& split) {
  std::map<std::string, Script> scripts;
  for (const std::string& p : split.paths) {
    Script& s = scripts[p];
    const std::size_t count = p.size();  // 2, 2, 2, 3, 3 answers
    for (std::size_t k = 0; k < count; ++k)
      s.lines.push_back("answer " + p + "." + std::to_string(k));
    s.end = sub_end(SubEnd::Kind::done, count, 10 * count);
  }
  return scripts;
}

std::vector<std::string> in_path_order(const Split& split,
                                       const std::map<std::string, Script>& s,
                                       std::size_t through) {
  std::vector<std::string> lines;
  for (std::size_t k = 0; k < through; ++k)
    for (const std::string& line : s.at(split.paths[k]).lines)
      lines.push_back(line);
  return lines;
}

struct Ran {
  Merged merged;
  std::vector<std::string> out;
  std::vector<std::string> handed;
  std::vector<std::vector<std::string>> cuts_handed;
  std::vector<frame::Values> values_given;
  std::vector<int> asked;
  std::vector<std::string> notes;
  bool closed = false;
};

Ran run(const Split& split, const std::map<std::string, Script>& scripts,
        int workers, FakeLink::Order order, bool print = true,
        std::uint64_t max_answers = 0, std::size_t held_bytes = kHeldBytes) {
  FakeLink link(workers, scripts, order, print);
  SearchRequest request;
  request.print = print;
  request.max_answers = max_answers;
  Ran r;
  Coordination how;
  how.held_bytes = held_bytes;
  how.note = [&](const std::string& line) { r.notes.push_back(line); };
  r.merged = coordinate(
      link, split, request,
      [&](const std::string& line) { r.out.push_back(line); }, how);
  r.handed = link.handed;
  r.cuts_handed = link.cuts_handed;
  r.values_given = link.values_given;
  r.asked = link.asked;
  r.closed = link.closed;
  return r;
}

TEST(ParallelCoordinator, AnswersComeInTheOneProcessOrderWhateverOrderTheyEnd) {
  const Split split = five_paths();
  const auto scripts = answering(split);
  const std::vector<std::string> expected = in_path_order(split, scripts, 5);
  for (const FakeLink::Order order :
       {FakeLink::Order::latest_first, FakeLink::Order::in_turn}) {
    for (int workers : {1, 2, 3, 8}) {
      const Ran r = run(split, scripts, workers, order);
      EXPECT_EQ(r.out, expected) << workers << " workers";
      EXPECT_EQ(r.merged.kind, Merged::Kind::done);
      EXPECT_FALSE(r.merged.unsafe);
      EXPECT_EQ(r.merged.answers, expected.size());
      EXPECT_EQ(r.merged.subsearches, 5u);
      EXPECT_EQ(r.merged.cycles, 1000u + 10 * 12);
      EXPECT_EQ(r.merged.replayed, 1000u + 5 + 5 + 5 + 7 + 7);
      EXPECT_EQ(r.merged.collections, 5u);
      EXPECT_EQ(r.merged.marked, 35u);
      EXPECT_TRUE(r.closed);
      // Each sub-search handed out once, in the split's order.
      EXPECT_EQ(r.handed,
                (std::vector<std::string>{"111", "10", "00", "110", "01"}));
    }
  }
}

TEST(ParallelCoordinator, CountsAndStopsAtTheMostAnswersAskedFor) {
  const Split split = five_paths();
  const auto scripts = answering(split);
  const std::vector<std::string> all = in_path_order(split, scripts, 5);
  for (const FakeLink::Order order :
       {FakeLink::Order::latest_first, FakeLink::Order::in_turn}) {
    // Printed: exactly the first five of the one-process order.
    Ran r = run(split, scripts, 3, order, true, 5);
    EXPECT_EQ(r.out, std::vector<std::string>(all.begin(), all.begin() + 5));
    EXPECT_EQ(r.merged.answers, 5u);
    EXPECT_EQ(r.merged.kind, Merged::Kind::done);
    EXPECT_TRUE(r.closed);
    // Counted: the ends' counts, nothing printed.
    r = run(split, scripts, 3, order, false);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.merged.answers, 12u);
    r = run(split, scripts, 3, order, false, 5);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.merged.answers, 5u);
  }
}

// A sub-search that cannot stand ends the merge: the answers before it (and
// its own, where they are right) stand, the rest is left to one process.
TEST(ParallelCoordinator, WhatCannotStandLeavesTheRestToOneProcess) {
  const Split split = five_paths();
  struct Case {
    const char* what;
    std::string path;  // the sub-search that cannot stand
    void (*change)(Script&);
    bool unsafe;              // the note of shared writes is due
    std::size_t stand;        // the sub-searches whose answers stand
    std::size_t own_answers;  // of the last, the answers that stand too
  };
  const std::vector<Case> cases = {
      {"a lost worker", "10",
       [](Script& s) {
         s.lines.clear();
         s.then = Script::Then::lost;
       },
       false, 2, 0},
      {"a worker lost after its answers", "10",
       [](Script& s) { s.then = Script::Then::lost; }, false, 2, 2},
      {"a worker that sends what is no frame", "01",
       [](Script& s) {
         s.lines.clear();
         s.then = Script::Then::garbage;
       },
       false, 1, 0},
      {"a failed sub-search", "110",
       [](Script& s) {
         s.lines.clear();
         s.end = sub_end(SubEnd::Kind::failed, 0);
       },
       false, 3, 0},
      {"an unsafe sub-search", "01",
       [](Script& s) { s.end.kind = SubEnd::Kind::unsafe; }, true, 1, 2},
      {"one that assumes a path that is no sub-search", "00",
       [](Script& s) { s.end.assumed = {"1"}; }, true, 0, 2},
      {"one that assumes a sibling that answers", "00",
       [](Script& s) { s.end.assumed = {"01"}; }, true, 1, 0},
  };
  for (const Case& c : cases) {
    for (const FakeLink::Order order :
         {FakeLink::Order::latest_first, FakeLink::Order::in_turn}) {
      auto scripts = answering(split);
      c.change(scripts.at(c.path));
      const Ran r = run(split, scripts, 3, order);
      std::vector<std::string> expected =
          in_path_order(split, scripts, c.stand);
      const auto& own = scripts.at(split.paths[c.stand]).lines;
      expected.insert(expected.end(), own.begin(),
                      own.begin() + static_cast<std::ptrdiff_t>(c.own_answers));
      EXPECT_EQ(r.out, expected) << c.what;
      EXPECT_EQ(r.merged.kind, Merged::Kind::one_process) << c.what;
      EXPECT_EQ(r.merged.unsafe, c.unsafe) << c.what;
      // What the one-process run leaves out: the answers printed.
      EXPECT_EQ(r.merged.answers, expected.size()) << c.what;
      EXPECT_TRUE(r.closed) << c.what;
    }
  }
}

TEST(ParallelCoordinator, TheLastSubSearchMayBeUnsafeAndASiblingAssumedEmpty) {
  const Split split = five_paths();
  auto scripts = answering(split);
  scripts.at("111").end.kind = SubEnd::Kind::unsafe;
  // "00" assumes "01" fails at once, and so it does: no answer, no choice.
  scripts.at("00").end.assumed = {"01"};
  scripts.at("01").lines.clear();
  scripts.at("01").end = sub_end(SubEnd::Kind::done, 0);
  for (const FakeLink::Order order :
       {FakeLink::Order::latest_first, FakeLink::Order::in_turn}) {
    const Ran r = run(split, scripts, 2, order);
    EXPECT_EQ(r.out, in_path_order(split, scripts, 5));
    EXPECT_EQ(r.merged.kind, Merged::Kind::done);
    EXPECT_FALSE(r.merged.unsafe);
  }
}

// A worker lost in the middle of its sub-search (killed) hands it to the
// others: it runs again, its answers already printed are not printed
// again, the output is the whole one-process output, and one line says so.
TEST(ParallelCoordinator, ALostWorkersSubSearchGoesToTheOthers) {
  const Split split = five_paths();
  for (const std::string& path : split.paths) {
    for (const FakeLink::Order order :
         {FakeLink::Order::latest_first, FakeLink::Order::in_turn}) {
      for (int workers : {2, 3}) {
        auto scripts = answering(split);
        scripts.at(path).then = Script::Then::lost_once;
        const Ran r = run(split, scripts, workers, order);
        const std::string what = path + ", " + std::to_string(workers);
        EXPECT_EQ(r.out, in_path_order(split, scripts, 5)) << what;
        EXPECT_EQ(r.merged.kind, Merged::Kind::done) << what;
        EXPECT_EQ(r.merged.answers, 12u) << what;
        EXPECT_EQ(std::count(r.handed.begin(), r.handed.end(), path), 2)
            << what;
        ASSERT_EQ(r.notes.size(), 1u) << what;
        EXPECT_EQ(r.notes[0].rfind("secdr-run: worker ", 0), 0u) << r.notes[0];
        EXPECT_NE(r.notes[0].find("; its sub-search goes to the other workers"),
                  std::string::npos)
            << r.notes[0];
      }
    }
  }
}

// The later answers held past the bound wait in a temporary file: the
// output is the same, and no more than the bound (and the line that went
// past it) is held in memory. Where no such file can be made, they stay
// in memory.
TEST(ParallelCoordinator, LaterAnswersPastTheBoundWaitInAFile) {
  Split split = five_paths();
  std::map<std::string, Script> scripts;
  for (const std::string& p : split.paths) {
    Script& s = scripts[p];
    for (std::size_t k = 0; k < 40; ++k)
      s.lines.push_back(p + std::string(k * 37 % 300, 'x') + std::to_string(k));
    s.end = sub_end(SubEnd::Kind::done, s.lines.size());
  }
  const std::vector<std::string> expected = in_path_order(split, scripts, 5);
  const std::size_t line_cost = 320 + sizeof(std::string);
  struct Case {
    std::size_t bound;
    const char* tmpdir;  // nullptr: as the environment has it
    bool spills;
  };
  const char* was = std::getenv("TMPDIR");
  const std::string kept = was != nullptr ? was : "";
  for (const Case& c :
       std::vector<Case>{{kHeldBytes, nullptr, false},
                         {0, nullptr, true},
                         {2000, nullptr, true},
                         {2000, "/nonexistent/folder", false}}) {
    if (c.tmpdir != nullptr) ::setenv("TMPDIR", c.tmpdir, 1);
    for (const FakeLink::Order order :
         {FakeLink::Order::latest_first, FakeLink::Order::in_turn}) {
      const Ran r = run(split, scripts, 3, order, true, 0, c.bound);
      const std::string what = std::to_string(c.bound) + " bytes" +
                               (c.tmpdir != nullptr ? ", no file" : "");
      EXPECT_EQ(r.out, expected) << what;
      EXPECT_EQ(r.merged.kind, Merged::Kind::done) << what;
      EXPECT_EQ(r.merged.spilled > 0, c.spills) << what;
      if (c.spills) {
        EXPECT_LE(r.merged.most_held, c.bound + line_cost) << what;
      } else {
        EXPECT_GT(r.merged.most_held, 2000u) << what;
      }
    }
    if (was != nullptr)
      ::setenv("TMPDIR", kept.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
}

TEST(ParallelCoordinator, NoWorkerLeftLeavesTheSearchToOneProcess) {
  const Split split = five_paths();
  auto scripts = answering(split);
  for (auto& [path, s] : scripts) s.then = Script::Then::lost;
  scripts.at("00").then = Script::Then::end;
  const Ran r = run(split, scripts, 2, FakeLink::Order::latest_first);
  EXPECT_EQ(r.merged.kind, Merged::Kind::one_process);
  EXPECT_FALSE(r.merged.unsafe);
  EXPECT_TRUE(r.closed);
}

// A running sub-search asked to give an alternative away (a worker is idle)
// gives the path below its own; that sub-search's answers come after the
// giver's, before the next one's, and the two prints must agree.
TEST(ParallelCoordinator, AnAlternativeGivenAwayComesInItsPlace) {
  Split split;
  split.paths = {"0", "1"};
  struct Case {
    const char* what;
    std::uint64_t entry_print;  // of the path given away
    Merged::Kind kind;
    std::vector<std::string> out;
  };
  for (const Case& c : std::vector<Case>{
           {"prints that agree", 42, Merged::Kind::done, {"a", "b", "c"}},
           {"prints that differ", 43, Merged::Kind::one_process, {"a"}}}) {
    std::map<std::string, Script> scripts;
    scripts["0"].lines = {"a"};
    scripts["0"].end = sub_end(SubEnd::Kind::done, 1);
    scripts["0"].end.given_away = {{"0101", 42}};
    scripts["0"].gives = "0101";
    scripts["0101"].lines = {"b"};
    scripts["0101"].end = sub_end(SubEnd::Kind::done, 1);
    scripts["0101"].end.entry_print = c.entry_print;
    scripts["1"].lines = {"c"};
    scripts["1"].end = sub_end(SubEnd::Kind::done, 1);
    const Ran r = run(split, scripts, 3, FakeLink::Order::latest_first);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.merged.kind, c.kind) << c.what;
    EXPECT_EQ(r.merged.unsafe, c.kind != Merged::Kind::done) << c.what;
    EXPECT_EQ(r.merged.subsearches, 3u) << c.what;
    // The idle worker asked the one busy longest, and took what it gave.
    ASSERT_FALSE(r.asked.empty()) << c.what;
    EXPECT_EQ(r.asked.front(), 0) << c.what;
    EXPECT_EQ(r.handed, (std::vector<std::string>{"0", "1", "0101"})) << c.what;
  }
}

// A worker lost after its sub-search gave an alternative away: the
// sub-search is run again by another worker without that alternative, which
// stays a sub-search of its own, and the output is the one-process output.
TEST(ParallelCoordinator, ALostGiversSubSearchIsRunAgainWithoutWhatItGave) {
  Split split;
  split.paths = {"0", "1"};
  for (const FakeLink::Order order :
       {FakeLink::Order::latest_first, FakeLink::Order::in_turn}) {
    std::map<std::string, Script> scripts;
    scripts["0"].lines = {"a", "b"};
    scripts["0"].end = sub_end(SubEnd::Kind::done, 2);
    scripts["0"].end.given_away = {{"0101", 42}};
    scripts["0"].gives = "0101";
    scripts["0"].then = Script::Then::lost_once;
    scripts["0101"].lines = {"c"};
    scripts["0101"].end = sub_end(SubEnd::Kind::done, 1);
    scripts["0101"].end.entry_print = 42;
    scripts["1"].lines = {"d"};
    scripts["1"].end = sub_end(SubEnd::Kind::done, 1);
    const Ran r = run(split, scripts, 3, order);
    EXPECT_EQ(r.out, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(r.merged.kind, Merged::Kind::done);
    EXPECT_EQ(r.merged.subsearches, 3u);
    ASSERT_EQ(r.handed.size(), 4u);
    EXPECT_EQ(std::count(r.handed.begin(), r.handed.end(), "0101"), 1);
    EXPECT_EQ(r.handed.back(), "0");
    EXPECT_EQ(r.cuts_handed.front(), std::vector<std::string>{});
    EXPECT_EQ(r.cuts_handed.back(), std::vector<std::string>{"0101"});
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("; its sub-search goes to the other workers"),
              std::string::npos)
        << r.notes[0];
  }
}

// The end of an all-of (its second alternative) handed out before the
// sub-searches below its first were done waits, and is handed out again
// with their values joined in order once they are.
TEST(ParallelCoordinator, AnAllOfsEndGetsTheValuesOfTheSubSearchesBeforeIt) {
  Split split;
  split.paths = {"000", "001", "01", "1"};
  auto scripts = answering(split);
  scripts.at("000").end.collected = {{1, {"v1"}}};
  scripts.at("001").end.collected = {{1, {"v2", "v3"}}};
  scripts.at("01").waits_at = 1;
  for (const FakeLink::Order order :
       {FakeLink::Order::latest_first, FakeLink::Order::in_turn}) {
    for (int workers : {1, 2, 4}) {
      const Ran r = run(split, scripts, workers, order);
      EXPECT_EQ(r.out, in_path_order(split, scripts, 4)) << workers;
      EXPECT_EQ(r.merged.kind, Merged::Kind::done);
      EXPECT_EQ(std::count(r.handed.begin(), r.handed.end(), "01"), 2);
      const frame::Values joined{2, {1, {"v1", "v2", "v3"}}};
      EXPECT_EQ(r.values_given, std::vector<frame::Values>{joined});
    }
  }
}

// ---- The workers' body on a fake link ----

// The frames of `frames` come when the worker waits for one; those of
// `meanwhile`, once it has taken its first item, to a worker that looks
// between the slices of a run.
class FakeWorkerLink final : public WorkerLink {
 public:
  explicit FakeWorkerLink(std::vector<std::string> frames,
                          std::vector<std::string> meanwhile = {}) {
    for (std::string& f : frames) in_.push_back(std::move(f));
    for (std::string& f : meanwhile) meanwhile_.push_back(std::move(f));
  }
  bool receive(std::string& bytes) override {
    auto& from = waiting() ? meanwhile_ : in_;
    if (from.empty()) return false;
    bytes = from.front();
    from.pop_front();
    if (bytes[0] == 'I') started_ = true;
    return true;
  }
  bool waiting() override { return started_ && !meanwhile_.empty(); }
  void send(const std::string& bytes) override {
    const frame::Decoded d = frame::decode(bytes);
    ASSERT_TRUE(d.frame.has_value()) << d.error;
    out.push_back(*d.frame);
  }
  std::vector<frame::Frame> out;

 private:
  std::deque<std::string> in_;
  std::deque<std::string> meanwhile_;
  bool started_ = false;
};

SearchRequest three_answers() {
  SearchRequest request;
  request.program =
      "($sor ($ldc 1 $stop) ($sor ($ldc 2 $stop) ($ldc 3 $stop)))";
  request.arguments = "()";
  request.cells = PoolSize(32767);
  return request;
}

TEST(ParallelWorker, RunsEachItemAndSaysGoodbyeWhenStopped) {
  struct Case {
    bool print;
    std::uint64_t max_answers;
    std::vector<std::string> lines_below_1;  // the answers of path "1"
    std::uint64_t answers_below_1;
  };
  for (const Case& c : std::vector<Case>{
           {true, 0, {"2", "3"}, 2}, {true, 1, {"2"}, 1}, {false, 0, {}, 2}}) {
    SearchRequest request = three_answers();
    request.print = c.print;
    request.max_answers = c.max_answers;
    FakeWorkerLink link({frame::encode(frame::Item{4, "1", {}}),
                         frame::encode(frame::Item{2, "0", {}}),
                         frame::encode(frame::Stop{}),
                         frame::encode(frame::Item{9, "0", {}})});
    test::capture([&] { work(link, request); });
    // Each answer goes at once, in a frame of its own.
    std::vector<frame::Frame> expected;
    for (const std::string& line : c.lines_below_1) {
      frame::Answers one;
      one.index = 4;
      one.lines.push_back(line);
      expected.emplace_back(std::move(one));
    }
    expected.push_back(frame::End{4, {}});
    if (c.print) expected.push_back(frame::Answers{2, {"1"}});
    expected.push_back(frame::End{2, {}});
    expected.push_back(frame::Bye{});
    ASSERT_EQ(link.out.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      if (const auto* end = std::get_if<frame::End>(&link.out[k])) {
        const auto& want = std::get<frame::End>(expected[k]);
        EXPECT_EQ(end->index, want.index);
        EXPECT_EQ(end->end.kind, SubEnd::Kind::done);
        EXPECT_EQ(end->end.answers, end->index == 4 ? c.answers_below_1 : 1u);
        EXPECT_GT(end->end.cycles, 0u);
        // Below "1" a choice is met past the path; below "0" none.
        EXPECT_EQ(end->end.branched, end->index == 4);
      } else {
        EXPECT_EQ(link.out[k], expected[k]) << "frame " << k;
      }
    }
  }
}

// A request for a source's code, compiled here.
SearchRequest compiled_request(const char* source) {
  const lisp::Compiled compiled = lisp::compile(source, "t.scm");
  EXPECT_TRUE(compiled.ok());
  SearchRequest request;
  request.program = compiled.code;
  request.arguments = "()";
  request.cells = PoolSize(100000);
  request.machine = MachineKind::roomy;
  request.lisp_notation = true;
  request.map = compiled.map;
  request.compiled = true;
  return request;
}

// The frames of one item's run, without its goodbye.
std::vector<frame::Frame> ran(const SearchRequest& request,
                              std::vector<std::string> frames,
                              std::vector<std::string> meanwhile = {}) {
  FakeWorkerLink link(std::move(frames), std::move(meanwhile));
  test::capture([&] { work(link, request); });
  EXPECT_FALSE(link.out.empty());
  EXPECT_EQ(link.out.back(), frame::Frame{frame::Bye{}});
  link.out.pop_back();
  return link.out;
}

std::vector<std::string> lines_of(const std::vector<frame::Frame>& frames) {
  std::vector<std::string> lines;
  for (const frame::Frame& f : frames)
    if (const auto* a = std::get_if<frame::Answers>(&f))
      lines.insert(lines.end(), a->lines.begin(), a->lines.end());
  return lines;
}

const SubEnd& end_of(const std::vector<frame::Frame>& frames) {
  return std::get<frame::End>(frames.back()).end;
}

// Below the all-of's first alternative (choice 1: the program's own choice
// comes first) each sub-search sends the value it added; its end, without
// them, waits, and with them gives the list of one process.
TEST(ParallelWorker, AllOfValuesGoToTheCoordinatorAndBackToItsEnd) {
  const SearchRequest request =
      compiled_request("(define (main) (all-of (amb 1 2 3)))");
  Collected joined{1, {}};
  for (const char* path : {"000", "0010", "0011"}) {
    const auto frames = ran(request, {frame::encode(frame::Item{0, path, {}})});
    const SubEnd& end = end_of(frames);
    EXPECT_EQ(end.kind, SubEnd::Kind::done) << path;
    EXPECT_TRUE(lines_of(frames).empty()) << path;
    ASSERT_EQ(end.collected.size(), 1u) << path;
    EXPECT_EQ(end.collected[0].choice, 1u) << path;
    ASSERT_EQ(end.collected[0].values.size(), 1u) << path;
    joined.values.push_back(end.collected[0].values[0]);
  }
  auto frames = ran(request, {frame::encode(frame::Item{3, "01", {}})});
  EXPECT_EQ(end_of(frames).kind, SubEnd::Kind::waits);
  EXPECT_EQ(end_of(frames).waits_at, 1u);
  EXPECT_TRUE(lines_of(frames).empty());
  frames = ran(request, {frame::encode(frame::Values{3, joined}),
                         frame::encode(frame::Item{3, "01", {}})});
  EXPECT_EQ(end_of(frames).kind, SubEnd::Kind::done);
  EXPECT_EQ(lines_of(frames), std::vector<std::string>{"(1 2 3)"});
  // Values that are no values fail the sub-search.
  frames = ran(request, {frame::encode(frame::Values{3, {1, {"p"}}}),
                         frame::encode(frame::Item{3, "01", {}})});
  EXPECT_EQ(end_of(frames).kind, SubEnd::Kind::failed);
}

// Asked between two slices of its run, a worker gives its oldest open
// alternative away and stops short of it: its answers and the answers below
// the path it gave are those of the whole, in order, and the print of the
// cells there is the same both ways.
TEST(ParallelWorker, GivesItsOldestOpenAlternativeAwayWhenAsked) {
  const SearchRequest request = compiled_request(
      "(define (an-integer-between lo hi)"
      "  (require (<= lo hi))"
      "  (amb lo (an-integer-between (+ lo 1) hi)))"
      "(define (fib m) (if (< m 2) m (+ (fib (- m 1)) (fib (- m 2)))))"
      "(define (main) (let ((k (an-integer-between 1 5))) (list k (fib 25))))");
  const auto whole = ran(request, {frame::encode(frame::Item{0, "0", {}})});
  const std::vector<std::string> all = lines_of(whole);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_TRUE(end_of(whole).given_away.empty());
  const auto giver = ran(request, {frame::encode(frame::Item{0, "0", {}})},
                         {frame::encode(frame::Share{0})});
  const auto* given = std::get_if<frame::Given>(&giver.front());
  ASSERT_NE(given, nullptr);
  EXPECT_EQ(given->index, 0u);
  ASSERT_TRUE(given->path.has_value());
  EXPECT_EQ(given->path->rfind("0", 0), 0u);
  EXPECT_EQ(given->path->back(), '1');
  const SubEnd& gave = end_of(giver);
  ASSERT_EQ(gave.given_away.size(), 1u);
  EXPECT_EQ(gave.given_away[0].path, *given->path);
  const auto taker =
      ran(request, {frame::encode(frame::Item{1, *given->path, {}})});
  EXPECT_EQ(end_of(taker).entry_print, gave.given_away[0].print);
  std::vector<std::string> both = lines_of(giver);
  EXPECT_FALSE(both.empty());
  const std::vector<std::string> rest = lines_of(taker);
  EXPECT_FALSE(rest.empty());
  both.insert(both.end(), rest.begin(), rest.end());
  EXPECT_EQ(both, all);
  // Run again with that alternative cut (its first worker lost): the same
  // answers, the same alternative left out, its cells the same.
  const auto again =
      ran(request, {frame::encode(frame::Item{0, "0", {*given->path}})});
  EXPECT_EQ(lines_of(again), lines_of(giver));
  EXPECT_EQ(end_of(again).given_away, gave.given_away);
  // A question for another sub-search, or between two, gets none.
  const auto other = ran(
      request,
      {frame::encode(frame::Share{7}), frame::encode(frame::Item{0, "0", {}})},
      {frame::encode(frame::Share{5})});
  const frame::Frame none = frame::Given{7, std::nullopt};
  EXPECT_EQ(other.front(), none);
  EXPECT_EQ(lines_of(other), all);
}

TEST(ParallelWorker, WithoutAWorldEverySubSearchFails) {
  SearchRequest request = three_answers();
  request.program = "($sor ($ldc 1";  // the inputs cannot be read
  FakeWorkerLink link({frame::encode(frame::Item{0, "0", {}}),
                       frame::encode(frame::Item{1, "1", {}}), "garbage"});
  test::capture([&] { work(link, request); });
  frame::End failed0{0, {}};
  failed0.end.kind = SubEnd::Kind::failed;
  frame::End failed1 = failed0;
  failed1.index = 1;
  EXPECT_EQ(link.out,
            (std::vector<frame::Frame>{failed0, failed1, frame::Bye{}}));
}

}  // namespace
}  // namespace secdr::runner
