/*
 * Runs the machine in-process with its streams redirected, so that a test gets console text,
 * output and any halt back as values. The work of reading, printing and running passes through
 * capture, which attaches the streams to the process again when it ends, so one captured body must
 * not start another. SmallWorld keeps one started Program, whose store and names serve its reads
 * and prints, while run_program builds a new one for each call and feeds it through temporary
 * files.
 */
#include "support/world.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/streams.h"
#include "platform/text_file.h"
#include "reader/parser.h"

namespace secdr::test {

Outcome capture(const std::function<void()>& body, std::string input,
                std::size_t out_limit) {
  Outcome outcome;
  streams().capture(&outcome.console, &outcome.out, std::move(input), nullptr,
                    out_limit);
  try {
    body();
    // Flushed inside the try, so a halt raised by the flush itself lands in the outcome too.
    streams().flush_all();
  } catch (const Halt& halt) {
    outcome.halt = halt;
    streams().console().try_flush();
    streams().out().try_flush();
  }
  // The streams hold pointers into the local outcome, so they are detached before it is returned.
  streams().attach_process();
  return outcome;
}

SmallWorld::SmallWorld(int cells)
    : program_(std::make_unique<Program>(PoolSize::of(cells).value())) {
  capture([&] { program_->startup(); });
}

SmallWorld::~SmallWorld() = default;

Exp* SmallWorld::read(const std::string& text) {
  Exp* result = nullptr;
  Outcome outcome = read_outcome(text, result);
  // A halt yields null even if the reader had already set a result.
  if (outcome.halt) return nullptr;
  return result;
}

Outcome SmallWorld::read_outcome(const std::string& text, Exp*& result) {
  return capture([&] {
    InputFile file = InputFile::from_text(text);
    Reader(store(), names()).readexp(file, result);
  });
}

std::string SmallWorld::print(Exp* e) { return print_outcome(e).out; }

Outcome SmallWorld::print_outcome(Exp* e) {
  return capture([&] {
    ResultFile file;
    program_->printer.printexp(file, e);
    file.close();
  });
}

// Returns "" for a consistent pool, else the first broken rule. It follows downlink from freeptr,
// then uplink from basecell; each walk stops once it counts more cells than the pool has, so a
// looped chain is reported instead of hanging the test.
std::string verify_pool(const CellStore& store) {
  int free_cells = 0;
  const Exp* last = nullptr;
  for (const Exp* p = store.freeptr; p != nullptr; p = p->downlink) {
    if (p != store.basecell && ismarked(p)) return "a free cell is marked";
    if (p != store.basecell && store.kept(p)) return "a free cell is kept";
    if (++free_cells > store.pool_size()) return "the free chain loops";
    last = p;
  }
  // Cells that the pool has not linked or swept yet lie below the chain's
  // end.
  if (store.unlinked() > 0 || store.unswept() > 0) last = store.basecell;
  // A null freeptr leaves last null and fails here, unless cells remain unlinked or unswept.
  if (last != store.basecell) return "the free chain does not end at basecell";
  // After a roomy collection there is no cell chain.
  if (store.freeing()) return "";
  int on_chain = 0;
  bool freeptr_seen = store.freeptr == store.basecell;
  for (const Exp* p = store.basecell; p != nullptr; p = p->uplink) {
    if (p != store.basecell && ismarked(p))
      return "a retained cell is on the cell chain";
    if (p == store.freeptr) freeptr_seen = true;
    if (++on_chain > store.pool_size()) return "the cell chain loops";
  }
  if (!freeptr_seen) return "freeptr is not on the cell chain";
  return "";
}

namespace {

// Returns the new file's path, or "" on failure; removing the file is left to the caller. mkstemp
// writes the final name into path, which is why it is a writable array.
std::string write_temp(const std::string& text) {
  char path[] = "/tmp/secdr-test-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
  if (written != static_cast<ssize_t>(text.size())) return "";
  return path;
}

}  // namespace

RunResult run_program(const std::string& code, const std::string& args,
                      int cells, std::uint64_t cycle_budget) {
  const std::string code_path = write_temp(code);
  const std::string args_path = write_temp(args);
  RunResult result;
  Outcome outcome = capture(
      [&] {
        Program program(PoolSize::of(cells).value());
        program.cycle_budget = cycle_budget;
        program.startup();
        program.run();
      },
      code_path + "\n" + args_path + "\n\n");
  // The program opens the files by name during the run, so they go only after capture returns,
  // which it also does on a halt.
  std::remove(code_path.c_str());
  std::remove(args_path.c_str());
  result.console = std::move(outcome.console);
  result.out = std::move(outcome.out);
  // A run that ends without a halt counts as exit code 0.
  result.exit_code = outcome.halt ? outcome.halt->exit_code : 0;
  return result;
}

}  // namespace secdr::test
