// The exit statuses of secdr-run: one value for each way a run can end, so
// that a script can tell them apart.
#pragma once

#include <array>
#include <string_view>

namespace secdr::runner {

enum class ExitStatus : int {
  result = 0,
  machine_failure = 1,
  usage = 2,
  out_of_cells = 3,
  cycle_limit = 4,
  breakpoint = 5,
  no_answer = 6,
  invalid_input = 7,
  unreadable = 8,
  unwritable = 9,
  out_of_memory = 10,
  hung_up = 129,
  interrupted = 130,
  terminated = 143,
};

struct ExitStatusEntry {
  ExitStatus status;
  std::string_view meaning;
};

// The table that --help prints (and the man page repeats).
inline constexpr std::array<ExitStatusEntry, 14> kExitStatuses = {{
    {ExitStatus::result, "a result (with --all: at least one answer)"},
    {ExitStatus::machine_failure,
     "the machine failed; its message is on standard error"},
    {ExitStatus::usage, "the command line is wrong"},
    {ExitStatus::out_of_cells, "the pool ran out of cells"},
    {ExitStatus::cycle_limit, "the cycle limit of --max-cycles was reached"},
    {ExitStatus::breakpoint, "the machine stopped at $bkpt"},
    {ExitStatus::no_answer, "with --all: no answer, every choice failed"},
    {ExitStatus::invalid_input,
     "PROGRAM or the argument list is not valid (a reader or compile error)"},
    {ExitStatus::unreadable, "a file cannot be read"},
    {ExitStatus::unwritable, "a file cannot be written"},
    {ExitStatus::out_of_memory,
     "the host's memory ran out (not the pool's cells)"},
    {ExitStatus::hung_up, "hung up (SIGHUP), as at Ctrl-C"},
    {ExitStatus::interrupted, "interrupted (Ctrl-C)"},
    {ExitStatus::terminated, "terminated (SIGTERM), as at Ctrl-C"},
}};

constexpr int code(ExitStatus status) { return static_cast<int>(status); }

}  // namespace secdr::runner
