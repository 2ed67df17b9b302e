// What the benchmarks share: the benchmark programs on disk, and a program
// built and started with its console captured.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "driver/program.h"

namespace secdr::bench {

// One program of bench/programs: its machine code, argument list, and the
// result line and cycle count it must give.
struct BenchProgram {
  std::string code;
  std::string args;
  std::string result;
  std::uint64_t cycles = 0;
};

BenchProgram load_program(const std::string& name);

// Captures both streams into strings that the benchmark empties between
// iterations, so that reports do not reach the terminal; undone on
// destruction.
class CapturedStreams {
 public:
  CapturedStreams();
  ~CapturedStreams();
  CapturedStreams(const CapturedStreams&) = delete;
  CapturedStreams& operator=(const CapturedStreams&) = delete;

  void clear();
  const std::string& out() const { return out_; }

 private:
  std::string console_;
  std::string out_;
};

// A program of the full pool, started up (the report goes to the capture).
std::unique_ptr<Program> started_program();

}  // namespace secdr::bench
