// Fresh worlds and shared checks for the fuzz targets.
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/streams.h"

namespace secdr::fuzz {

namespace {
// The targets size their pools from the input's length, well within bounds.
PoolSize pool_of(int cells) {
  const std::optional<PoolSize> size = PoolSize::of(cells);
  // `fail` never returns, so the dereference below is reached only with a value.
  if (!size) fail("no pool of that size", std::to_string(cells));
  return *size;
}
}  // namespace

// Start-up goes through `run`, so its output lands in the strings declared before `program_`, and
// the next `run` clears them.
Session::Session(int cells)
    : program_(std::make_unique<Program>(pool_of(cells))) {
  const std::optional<Halt> halt = run([&] { program_->startup(); });
  if (halt) fail("start-up ended the run", console_);
}

// The streams must not keep pointers to this session's strings.
Session::~Session() { streams().attach_process(); }

std::optional<Halt> Session::run(const std::function<void()>& body,
                                 std::string input) {
  // The strings hold one run only: a caller must read or copy them before it calls `run` again.
  console_.clear();
  out_.clear();
  transcript_.clear();
  streams().capture(&console_, &out_, std::move(input), &transcript_,
                    kOutLimit);
  std::optional<Halt> halt;
  try {
    body();
    // Flushing inside the try lets a Halt thrown while the last text is written count as the end
    // of the run, like one from `body`.
    streams().flush_all();
  } catch (const Halt& h) {
    halt = h;
    // What a run wrote before it ended is never lost.
    if (!streams().console().try_flush() || !streams().out().try_flush()) {
      fail("a captured stream failed to flush");
    }
  }
  // Checked on both paths, after a normal return and after a Halt.
  if (streams().console().has_pending() || streams().out().has_pending()) {
    fail("text left pending after the run");
  }
  return halt;
}

void fail(std::string_view what, std::string_view detail) {
  // A string_view need not end in a zero byte, so each length is passed as a precision; the detail
  // is cut at 2000 bytes.
  std::fprintf(stderr, "fuzz property broken: %.*s\n%.*s\n",
               static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size() < 2000 ? detail.size() : 2000),
               detail.data());
  std::abort();
}

void check_halt(const Session& session, const std::optional<Halt>& halt,
                std::initializer_list<RuntimeError> allowed,
                bool quiet_allowed) {
  if (!halt) return;
  const std::string& console = session.console();
  if (!halt->runtime_error) {
    if (halt->exit_code != 0) fail("a fatal end with a non-zero exit code");
    // An empty console passes only with `quiet_allowed`; a console with text must end its line in
    // either case.
    if (console.empty() ? !quiet_allowed : console.back() != '\n') {
      fail("a fatal end without its line", console);
    }
    return;
  }
  bool known = false;
  for (const RuntimeError error : allowed) {
    known = known || halt->exit_code == static_cast<int>(error);
  }
  if (!known) fail("an unexpected run-time error", session.out());
  // The cast comes after the check above, so the code is known to equal one of the allowed
  // enumerators.
  const auto error = static_cast<RuntimeError>(halt->exit_code);
  const std::string report = "Runtime error " +
                             std::to_string(halt->exit_code) + ": " +
                             std::string(runtime_error_text(error)) + "\n";
  const std::string& out = session.out();
  // The size is compared first because the unsigned subtraction would wrap if the output were
  // shorter than the report.
  if (out.size() < report.size() ||
      out.compare(out.size() - report.size(), report.size(), report) != 0) {
    fail("the report does not end standard output", out);
  }
  // When the output is exactly the report, it starts at the first byte and has no preceding
  // character to test.
  if (out.size() > report.size() &&
      out[out.size() - report.size() - 1] != '\n') {
    fail("the report is not on a line of its own", out);
  }
}

void check_pool(const CellStore& store) {
  int free_cells = 0;
  for (const Exp* p = store.freeptr; p != store.basecell; p = p->downlink) {
    // The chain ends above the cells that the pool has not linked or swept
    // yet.
    if (p == nullptr && (store.unlinked() > 0 || store.unswept() > 0)) break;
    if (p == nullptr) fail("the free chain does not reach basecell");
    if (ismarked(p)) fail("a marked cell is on the free chain");
    // The count bounds the walk: in a pool of 64 cells, a 65th step means that some cell came up
    // twice.
    if (++free_cells > store.pool_size()) fail("the free chain loops");
  }
}

std::string as_text(const std::uint8_t* data, std::size_t size) {
  // The explicit size keeps zero bytes inside the input from ending the text early.
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace secdr::fuzz
