// Fresh worlds and shared checks for the fuzz targets.
#include "harness.h"

#include <cstdio>
#include <cstdlib>

#include "platform/streams.h"

namespace secdr::fuzz {

Session::Session(int cells) : program_(std::make_unique<Program>(cells)) {
  const std::optional<Halt> halt = run([&] { program_->startup(); });
  if (halt) fail("start-up ended the run", console_);
}

// The streams must not keep pointers to this session's strings.
Session::~Session() { streams().attach_process(); }

std::optional<Halt> Session::run(const std::function<void()>& body) {
  console_.clear();
  out_.clear();
  transcript_.clear();
  streams().capture(&console_, &out_, "", &transcript_);
  std::optional<Halt> halt;
  try {
    body();
    streams().flush_all();
  } catch (const Halt& h) {
    halt = h;
    // What a run wrote before it ended is never lost.
    if (!streams().console().try_flush() || !streams().out().try_flush()) {
      fail("a captured stream failed to flush");
    }
  }
  if (streams().console().has_pending() || streams().out().has_pending()) {
    fail("text left pending after the run");
  }
  return halt;
}

void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "fuzz property broken: %.*s\n%.*s\n",
               static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size() < 2000 ? detail.size() : 2000),
               detail.data());
  std::abort();
}

void check_halt(const Session& session, const std::optional<Halt>& halt,
                bool stack_overflow_allowed) {
  if (!halt) return;
  if (!halt->runtime_error) {
    if (halt->exit_code != 0) fail("a fatal end with a non-zero exit code");
    const std::string& console = session.console();
    if (console.empty() || console.back() != '\n') {
      fail("a fatal end without its line", console);
    }
    return;
  }
  if (halt->exit_code != static_cast<int>(RuntimeError::stack_overflow) ||
      !stack_overflow_allowed) {
    fail("an unexpected run-time error", session.out());
  }
  constexpr std::string_view kReport = "Runtime error 202: stack overflow\n";
  const std::string& out = session.out();
  if (out.size() < kReport.size() ||
      out.compare(out.size() - kReport.size(), kReport.size(), kReport) != 0) {
    fail("the stack-overflow report does not end standard output", out);
  }
  if (out.size() > kReport.size() &&
      out[out.size() - kReport.size() - 1] != '\n') {
    fail("the report is not on a line of its own", out);
  }
}

void check_pool(const CellStore& store) {
  int free_cells = 0;
  for (const Exp* p = store.freeptr; p != store.basecell; p = p->downlink) {
    if (p == nullptr) fail("the free chain does not reach basecell");
    if (p->mark != 0) fail("a marked cell is on the free chain");
    if (++free_cells > store.pool_size()) fail("the free chain loops");
  }
}

std::string as_text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace secdr::fuzz
