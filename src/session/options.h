// The command line of secdr-lisp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cells/pool_size.h"
#include "machine/cycle_policy.h"

namespace secdr::session {

struct Options {
  std::vector<std::string> files;  // loaded in order before the first prompt
  PoolSize cells;                  // the pool of each run
  bool trace = false;
  // Lines edited at a terminal are kept in the history file (history.h).
  bool history = true;
  MachineKind machine = MachineKind::roomy;  // the machine of each run
  bool machine_notation = false;             // values in the machine's notation
};

// Exit statuses of secdr-lisp.
inline constexpr int kExitOk = 0;
inline constexpr int kExitCompileError = 1;
inline constexpr int kExitUsage = 2;
// The host's memory ran out while the files were loaded.
inline constexpr int kExitNoMemory = 3;
// Standard input is not a terminal, and an expression or command read from
// it ended with a compile error or a machine failure.
inline constexpr int kExitFailed = 4;
// A write to standard output or the console failed (the machine's number).
inline constexpr int kExitWriteError = 101;

// Reads the command line into `options`. Returns an exit status when the
// program ends here: 0 after -h or -V, 2 after a usage error.
std::optional<int> parse_options(int argc, char** argv, Options& options);

}  // namespace secdr::session
