// What every fuzz target shares: a fresh program for each input, with both
// streams captured, and the checks that hold for any run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "driver/program.h"
#include "platform/halt.h"

namespace secdr::fuzz {

// One input's world. Start-up runs (and its report is dropped) when the
// session is made; nothing is shared with the previous input but the streams,
// which are captured anew.
class Session {
 public:
  explicit Session(int cells);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs `body` as a piece of the run flow, with `input` as what is typed
  // at the prompts: returns the Halt that ended it, or nothing when it
  // returned. Both streams are flushed either way. Standard output takes at
  // most kOutLimit bytes; beyond, it fails as a full disk would.
  std::optional<Halt> run(const std::function<void()>& body,
                          std::string input = "");

  static constexpr std::size_t kOutLimit = 1 << 20;

  Program& program() { return *program_; }
  // What the console and standard output received since the last run began.
  const std::string& console() const { return console_; }
  const std::string& out() const { return out_; }

 private:
  std::string console_;
  std::string out_;
  std::string transcript_;
  std::unique_ptr<Program> program_;
};

// The bound on the pairs that one "$eq" compares in the targets that run
// the machine: structures that share their parts compare in exponential
// time, as described, and would hold the fuzzer for hours.
inline constexpr std::uint64_t kEqualWorkLimit = 1'000'000;

// Reports a broken property and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(std::string_view what, std::string_view detail = "");

// A Halt must be one of the ends that a run may have: exit code 0 after a
// fatal line (or a quiet end, when `quiet_allowed`), or one of the `allowed`
// run-time errors, whose report ends standard output on a line of its own.
void check_halt(const Session& session, const std::optional<Halt>& halt,
                std::initializer_list<RuntimeError> allowed,
                bool quiet_allowed = false);

// The free chain runs down to basecell within the pool.
void check_pool(const CellStore& store);

std::string as_text(const std::uint8_t* data, std::size_t size);

}  // namespace secdr::fuzz
