// secdr-run: parses the command line, runs, and maps the outcome to the
// exit status.
#include <cstdio>

#include "platform/fd_io.h"
#include "platform/version.h"
#include "runner/runner.h"

// Turns one parsed action into an exit status: a run or a usage error returns at once, help and
// version go on to the flush.
int main(int argc, char* argv[]) {
  secdr::hold_closed_standard_streams();
  using secdr::runner::Parsed;
  const Parsed parsed = secdr::runner::parse_options(argc, argv);
  switch (parsed.action) {
    case Parsed::Action::help:
      std::fputs(secdr::runner::usage_text().c_str(), stdout);
      break;
    case Parsed::Action::version:
      // The precision bounds the text by its size, so it needs no terminating null.
      std::printf("secdr-run %.*s\n", static_cast<int>(secdr::kVersion.size()),
                  secdr::kVersion.data());
      break;
    case Parsed::Action::error:
      std::fprintf(stderr, "secdr-run: %s\nTry 'secdr-run --help'.\n",
                   parsed.error.c_str());
      return code(secdr::runner::ExitStatus::usage);
    case Parsed::Action::run:
      return code(secdr::runner::run(parsed.options));
  }
  // A full disk may show only at this flush, so success is not reported before it.
  return std::fflush(stdout) == 0 ? 0
                                  : code(secdr::runner::ExitStatus::unwritable);
}
