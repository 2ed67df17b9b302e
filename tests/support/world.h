// Test fixtures: a small program with captured streams, reading through the
// real reader, running whole dialogues in-process, and pool checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cells/cell_store.h"
#include "driver/program.h"
#include "platform/halt.h"

namespace secdr::test {

// What a piece of code did: its console and standard output text, and the
// Halt it ended with, if any.
struct Outcome {
  std::string console;
  std::string out;
  std::optional<Halt> halt;
};

// Captures both streams (fed with `input` for prompts) while `body` runs;
// standard output takes at most `out_limit` bytes, as a full disk would.
Outcome capture(const std::function<void()>& body, std::string input = "",
                std::size_t out_limit = SIZE_MAX);

// A fresh program whose start-up report has been captured and discarded.
class SmallWorld {
 public:
  explicit SmallWorld(int cells = 2000);
  ~SmallWorld();

  Program& program() { return *program_; }
  CellStore& store() { return program_->store; }
  NameTable& names() { return program_->names; }
  Machine& machine() { return program_->machine; }

  // Reads one expression from `text` with the real reader.
  Exp* read(const std::string& text);
  // The same, keeping the echo and the way the reading ended; `result` is
  // left as the reader left it.
  Outcome read_outcome(const std::string& text, Exp*& result);
  // Prints `e` as the result file would.
  std::string print(Exp* e);
  // The same, keeping the way the printing ended.
  Outcome print_outcome(Exp* e);

 private:
  std::unique_ptr<Program> program_;
};

// Checks the pool's invariants: the free chain runs down to basecell, every
// free cell is unmarked and on the cell chain. Returns "" or a description.
std::string verify_pool(const CellStore& store);

// Runs a whole dialogue in-process: start-up, the prompts answered with the
// two files and an empty output-file name, in a pool of `cells` cells. A
// non-zero `cycle_budget` stops the machine after that many cycles.
struct RunResult {
  std::string console;
  std::string out;
  int exit_code = 0;
};
RunResult run_program(const std::string& code, const std::string& args,
                      int cells = 32767, std::uint64_t cycle_budget = 0);

}  // namespace secdr::test
