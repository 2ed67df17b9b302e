// Read and run: the input is a machine-code text and an argument-list text,
// split at the first NUL byte. Both are read and the machine runs in a small
// pool, as the run flow does, then the result and histogram are written.
// Each input runs twice: under a cycle budget, and in the program's own
// cycle without one, where the small pool ends every endless program with
// its out-of-memory line. Every end must be one that a run may have.
#include <cstddef>
#include <cstdint>

#include "driver/histogram.h"
#include "harness.h"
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
  machine.set_cycle_budget(budget);
  machine.set_equal_work_limit(fuzz::kEqualWorkLimit);
  const std::optional<Halt> halt = session.run([&] {
    Reader reader(program.store, program.names);
    {
      InputFile infile = InputFile::from_text(code);
      reader.readexp(infile, machine.C);
    }
    Exp* arglist = nullptr;
    {
      InputFile infile = InputFile::from_text(args);
      reader.readexp(infile, arglist);
    }
    machine.S = program.store.newpair();
    machine.S->car = arglist;
    machine.S->cdr = program.store.nil;
    machine.E = machine.D = machine.R = program.store.nil;
    {
      ResultFile resultfile;
      machine.set_resultfile(&resultfile);
      machine.eval();
      machine.set_resultfile(nullptr);
      resultfile.close();
    }
    ResultFile resultfile;
    program.printer.printexp(resultfile, car(machine.S));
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
