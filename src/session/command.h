// The session's own commands: a comma and a word at the top level, such as
// ",code (f 3)" or ",cells 100000". One table names them, parses their
// arguments and writes the help text.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "cells/pool_size.h"
#include "machine/cycle_policy.h"
#include "session/datum_reader.h"

namespace secdr::session {

// What the session's trace shows of a run: nothing, every cycle (as
// secdr-run --trace writes them), or every call and return.
enum class TraceLevel : std::uint8_t { off, cycles, calls };

struct Command {
  enum class Kind {
    code,
    stats,
    trace,
    cells,
    machine,
    load,
    view,
    all,
    next,
    count,
    help,
    quit
  };
  Kind kind = Kind::help;
  // code: the expression.
  std::string expression;
  Position where;
  // trace: whether an argument was given, and the level it names.
  bool has_argument = false;
  TraceLevel trace = TraceLevel::off;
  // cells: the pool size asked for.
  PoolSize cells;
  // next: how many values.
  std::uint64_t count = 1;
  // load, view: the file, as typed.
  std::string file;
  // machine: the machine asked for (with has_argument).
  MachineKind machine = MachineKind::roomy;
};

// A command item read into its Command, or the message that says what is
// wrong with it.
std::variant<Command, std::string> parse_command(const Item& item);

// True when `word` (lower-cased, without its comma) names a command.
bool names_command(const std::string& word);

// The text of ",help": one line per command.
std::string command_help();

// The commands as typed, with their commas, for Tab to complete.
std::vector<std::string> command_words();
// The commands that take a file's name, as typed: Tab completes file names
// after them.
std::vector<std::string> file_command_words();

}  // namespace secdr::session
