// secdr-run-mpi: secdr-run, and with --mpi one rank of an MPI job that
// shares the search; MPI is started only for --mpi.
#include <mpi.h>

#include <cstdio>

#include "mpi_ranks.h"
#include "platform/fd_io.h"
#include "platform/version.h"
#include "runner/runner.h"

// The parsed action picks the path: help and version print and leave the switch for the final
// flush, while an error or a run returns its own status.
int main(int argc, char* argv[]) {
  secdr::hold_closed_standard_streams();
  using secdr::runner::Parsed;
  const Parsed parsed = secdr::runner::parse_options(argc, argv);
  switch (parsed.action) {
    case Parsed::Action::help:
      std::fputs(secdr::runner::usage_text().c_str(), stdout);
      break;
    case Parsed::Action::version:
      std::printf("secdr-run %.*s\n", static_cast<int>(secdr::kVersion.size()),
                  secdr::kVersion.data());
      break;
    case Parsed::Action::error:
      std::fprintf(stderr, "secdr-run: %s\nTry 'secdr-run --help'.\n",
                   parsed.error.c_str());
      return code(secdr::runner::ExitStatus::usage);
    case Parsed::Action::run: {
      if (!parsed.options.mpi) return code(secdr::runner::run(parsed.options));
      MPI_Init(&argc, &argv);
      int status = 0;
      {
        // The inner block ends the life of ranks before MPI_Finalize, after which its MPI calls
        // would be invalid; status is declared outside to outlive it.
        secdr::runner::MpiRanks ranks;
        status = code(secdr::runner::run(parsed.options, &ranks));
      }
      MPI_Finalize();
      return status;
    }
  }
  // Reached only after help or version; buffered text may fail to be written only here.
  return std::fflush(stdout) == 0 ? 0
                                  : code(secdr::runner::ExitStatus::unwritable);
}
