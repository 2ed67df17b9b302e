// The command line of secdr-run: what a run is asked to do, parsed with
// getopt_long into a plain record, and the usage text that --help prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cells/pool_size.h"
#include "machine/cycle_policy.h"

namespace secdr::runner {

struct Options {
  std::string program;  // PROGRAM: the machine-code file
  // PROGRAM is a source of the Lisp, compiled in-process: given with
  // --lisp, or named *.lisp or *.scm.
  bool lisp = false;
  std::optional<std::string> args;    // ARGS: the argument-list file
  std::optional<std::string> text;    // -a TEXT: the argument list itself
  std::optional<std::string> output;  // -o FILE
  PoolSize cells;                     // --cells
  // --machine; without it, roomy for a source of the Lisp, exact for
  // machine code.
  MachineKind machine = MachineKind::exact;
  std::uint64_t max_cycles = 0;  // 0: no limit
  bool all = false;
  std::uint64_t max_answers = 0;  // 0: every answer
  bool histogram = false;
  bool gc = false;
  bool stats = false;
  bool trace = false;
  std::optional<std::string> trace_file;  // none: standard error
  std::uint64_t trace_from = 1;
  std::uint64_t trace_count = 0;    // 0: to the end of the run
  bool trace_json = false;          // --trace-format=json: JSON Lines
  std::optional<std::string> view;  // --view=FILE.html
  std::uint64_t view_from = 1;
  std::uint64_t view_count = 0;  // 0: to the end of the run
  // --path=BITS: the run follows these choices ('0' the first alternative
  // of a "$sor", '1' the second) and searches below them alone.
  std::optional<std::string> path;
  bool count = false;      // print the number of answers alone
  std::uint64_t jobs = 0;  // 0: no --jobs; the search in this many processes
  bool mpi = false;        // the search over the ranks of an MPI job
  bool trace_positions = false;  // each trace line names its source place
  // The notation of results: the Lisp's for a source, the machine's for a
  // code file, unless --notation says.
  enum class Notation { lisp, machine };
  std::optional<Notation> notation;
  std::optional<std::string> map;  // --map=FILE: instead of PROGRAM.map
};

// The largest --jobs.
inline constexpr std::uint64_t kMaxJobs = 1024;

// What the command line asks for: a run, the usage text, the version, or
// nothing but a usage error (its message, without the program's name).
struct Parsed {
  enum class Action { run, help, version, error };
  Action action = Action::run;
  Options options;
  std::string error;
};

// Parses argv[1..argc-1]. Never writes anything and never ends the process.
Parsed parse_options(int argc, char* const argv[]);
Parsed parse_options(const std::vector<std::string>& arguments);

// The text of --help.
std::string usage_text();

}  // namespace secdr::runner
