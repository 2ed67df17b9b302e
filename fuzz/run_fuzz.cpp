// Read and run: the input is a machine-code text and an argument-list text,
// split at the first NUL byte. Both are read and the machine runs in a small
// pool, as the run flow does, then the result and histogram are written.
// Each input runs twice: under a cycle budget, and in the program's own
// cycle without one, where the small pool ends every endless program with
// its out-of-memory line. Every end must be one that a run may have.
#include <cstddef>
#include <cstdint>

#include "harness.h"
#include "host/histogram.h"
#include "machine/cycle_policy.h"
#include "platform/streams.h"
#include "platform/text_file.h"
#include "reader/parser.h"

namespace {

using namespace secdr;

// Enough for any loop to collect many times, small enough to run fast.
constexpr std::uint64_t kCycleBudget = 20'000;
constexpr int kSpareCells = 200;

void read_and_run(const std::string& code, const std::string& args,
                  std::size_t size, std::uint64_t budget) {
  fuzz::Session session(2 * static_cast<int>(size) + kSpareCells);
  Program& program = session.program();
  Machine& machine = program.machine;
  machine.set_equal_work_limit(fuzz::kEqualWorkLimit);
  const std::optional<Halt> halt = session.run([&] {
    Reader reader(program.store, program.names);
    Exp* const program_code = reader.readtext(code);
    Exp* const arglist = reader.readtext(args);
    machine.load(program_code, arglist);
    // A budget of 0 runs the program's own cycle, without a policy.
    const Outcome outcome = [&] {
      if (budget == 0) return machine.eval();
      BudgetedCycle policy(budget);
      return machine.eval(policy);
    }();
    ResultFile resultfile;
    if (outcome.stop == Stop::breakpoint) {
      // As the run flow ends the program at a breakpoint.
      program.printer.printexp(resultfile, outcome.first);
      streams().console().write(' ');
      program.printer.printexp(resultfile, outcome.second);
      streams().console().write('\n');
      throw Halt{0};
    }
    program.printer.printexp(resultfile, machine.result());
    resultfile.write('\n');
    resultfile.close();
    histogram(program.counters);
  });
  // A result that shares its parts can print without end: standard output
  // is then a full disk.
  fuzz::check_halt(
      session, halt,
      {RuntimeError::stack_overflow, RuntimeError::disk_write_error});
  fuzz::check_pool(program.store);
  if (!halt) {
    const std::string& out = session.out();
    if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1) {
      fuzz::fail("the result is not one line", out);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text = fuzz::as_text(data, size);
  const std::size_t split = text.find('\0');
  const std::string code = text.substr(0, split);
  const std::string args =
      split == std::string::npos ? std::string() : text.substr(split + 1);
  read_and_run(code, args, size, kCycleBudget);
  read_and_run(code, args, size, 0);
  return 0;
}
