/*
 * Loads a benchmark's code, arguments and expected outcome from its folder, and points the shared
 * streams at strings while a benchmark runs. CapturedStreams must exist before started_program is
 * called, because start-up writes its report to whatever the streams are attached to.
 */
#include "bench_support.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/streams.h"

namespace secdr::bench {

namespace {

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

BenchProgram load_program(const std::string& name) {
  const std::string folder = std::string(SECDR_BENCH_PROGRAMS) + "/" + name;
  BenchProgram program;
  program.code = read_file(folder + "/code");
  program.args = read_file(folder + "/args");
  // `expected`: the result line, then the number of machine cycles.
  std::istringstream expected(read_file(folder + "/expected"));
  // getline drops the line end, so result compares equal to a printed line without one.
  std::getline(expected, program.result);
  expected >> program.cycles;
  return program;
}

CapturedStreams::CapturedStreams() { streams().capture(&console_, &out_, ""); }

CapturedStreams::~CapturedStreams() { streams().attach_process(); }

void CapturedStreams::clear() {
  // Flushing first keeps text still buffered from the last iteration out of the emptied strings.
  streams().flush_all();
  console_.clear();
  out_.clear();
}

std::unique_ptr<Program> started_program() {
  auto program = std::make_unique<Program>();
  program->startup();
  return program;
}

}  // namespace secdr::bench
