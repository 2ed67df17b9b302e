// secdr-run: one run of the machine from the command line, with its result
// on standard output and everything else on request.
#pragma once

#include "runner/exit_status.h"
#include "runner/options.h"

namespace secdr::runner {

// Reads the program and its argument list, runs the machine as the options
// ask and writes what they ask for. Returns how the run ended; the process
// is the caller's to end.
// With --mpi, `ranks` is the job this process is a rank of.
class Ranks;
ExitStatus run(const Options& options, Ranks* ranks = nullptr);

}  // namespace secdr::runner
