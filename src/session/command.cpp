// Parsing the session's commands, from one table.
#include "session/command.h"

#include <array>
#include <string>

#include "host/option_number.h"

namespace secdr::session {

namespace {

// Turns a command item from the datum reader into a Command, or into the message to show when its
// word or argument is wrong. One constant table ties each word to its kind, usage and summary; the
// parser, the help text and the completion lists all walk it, so they agree on which commands
// exist. Nothing is executed here: the result only describes the request, and no state is kept
// between calls.
struct CommandInfo {
  const char* word;
  Command::Kind kind;
  const char* usage;
  const char* summary;
};

// The order of the rows is the order of the help text and of the completion lists. A new command
// needs a row here, a Kind and a case in parse_command. Its usage must fit in 18 characters to
// leave a blank before the summary in command_help.
constexpr std::array<CommandInfo, 12> kCommands{{
    {"code", Command::Kind::code, ",code EXPR",
     "show the machine code compiled for EXPR"},
    {"stats", Command::Kind::stats, ",stats",
     "cycles and collections of the last run"},
    {"trace", Command::Kind::trace, ",trace MODE",
     "on: write every instruction of later runs to the console, calls: "
     "every call and return, off: neither"},
    {"cells", Command::Kind::cells, ",cells N",
     "runs use a pool of N cells (1 to 33554432)"},
    {"machine", Command::Kind::machine, ",machine M",
     "runs use the machine M: roomy (tail calls, freeing collections) or "
     "exact"},
    {"load", Command::Kind::load, ",load FILE",
     "read FILE's definitions and expressions as if typed"},
    {"view", Command::Kind::view, ",view FILE",
     "write the last run so far as a page for the browser"},
    {"all", Command::Kind::all, ",all",
     "every remaining value of the last expression"},
    {"next", Command::Kind::next, ",next [N]",
     "the next N values of the last expression (one without N)"},
    {"count", Command::Kind::count, ",count",
     "count the remaining values without printing them"},
    {"help", Command::Kind::help, ",help", "this list"},
    {"quit", Command::Kind::quit, ",quit", "end the session (as Ctrl-D does)"},
}};

std::string usage_of(Command::Kind kind) {
  for (const CommandInfo& info : kCommands) {
    if (info.kind == kind) return std::string("usage: ") + info.usage;
  }
  return "";
}

}  // namespace

std::variant<Command, std::string> parse_command(const Item& item) {
  const CommandInfo* info = nullptr;
  for (const CommandInfo& candidate : kCommands) {
    if (item.command == candidate.word) info = &candidate;
  }
  if (info == nullptr) {
    return "unknown command ," + item.command + " (,help lists the commands)";
  }
  Command command;
  command.kind = info->kind;
  // This is where the argument begins, not the comma, so a place inside the expression can be
  // counted from it.
  command.where = item.where;
  const std::string& argument = item.text;
  switch (info->kind) {
    case Command::Kind::code:
      // The argument is empty when ",code" ends its line or only a ";" comment follows it.
      if (argument.empty()) return usage_of(info->kind);
      command.expression = argument;
      break;
    case Command::Kind::trace:
      // Without an argument the level stays off, the same value that ",trace off" gives, so only
      // has_argument tells the two apart.
      command.has_argument = !argument.empty();
      if (argument == "on") {
        command.trace = TraceLevel::cycles;
      } else if (argument == "calls") {
        command.trace = TraceLevel::calls;
      } else if (argument != "off" && !argument.empty()) {
        // The table's usage says just MODE, so this message spells out the accepted words.
        return "usage: ,trace on|calls|off";
      }
      break;
    case Command::Kind::cells: {
      if (argument.empty()) break;
      command.has_argument = true;
      std::string error;
      if (!parse_pool_size(",cells", argument, command.cells, error)) {
        return error;
      }
      break;
    }
    case Command::Kind::load:
    case Command::Kind::view:
      if (argument.empty()) return usage_of(info->kind);
      // The whole argument is one name, so it may hold blanks inside; the reader has already cut
      // it at the first ";".
      command.file = argument;
      break;
    case Command::Kind::next: {
      // Without N, the next value (the count's default).
      if (argument.empty()) break;
      std::string error;
      if (!parse_number<std::uint64_t>(",next", argument, 1, UINT64_MAX,
                                       command.count, error)) {
        return error;
      }
      break;
    }
    case Command::Kind::machine:
      command.has_argument = !argument.empty();
      // "roomy" needs no branch because it is the default of Command::machine; has_argument again
      // separates it from a bare ",machine".
      if (argument == "exact") {
        command.machine = MachineKind::exact;
      } else if (argument != "roomy" && !argument.empty()) {
        return usage_of(info->kind);
      }
      break;
    case Command::Kind::all:
    case Command::Kind::count:
    case Command::Kind::stats:
    case Command::Kind::help:
    case Command::Kind::quit:
      if (!argument.empty()) return usage_of(info->kind);
      break;
  }
  return command;
}

bool names_command(const std::string& word) {
  for (const CommandInfo& info : kCommands) {
    if (word == info.word) return true;
  }
  return false;
}

std::string command_help() {
  std::string text;
  text +=
      "Type a definition to keep it, or an expression to run it.\n"
      "  try-again          the next value of the last expression\n";
  for (const CommandInfo& info : kCommands) {
    std::string line = "  ";
    line += info.usage;
    // Pads to the column where the summary of the try-again line above starts (2 blanks, 9
    // characters, 10 blanks). A longer usage would be cut here, not pushed over.
    line.resize(21, ' ');
    line += info.summary;
    text += line + '\n';
  }
  text +=
      ",all, ,next and ,count end with the number of values and the cycles\n"
      "they took.\n"
      "Ctrl-C ends a run; Ctrl-D at the prompt ends the session.\n";
  return text;
}

std::vector<std::string> command_words() {
  std::vector<std::string> words;
  for (const CommandInfo& info : kCommands)
    words.push_back(std::string(",") + info.word);
  return words;
}

std::vector<std::string> file_command_words() {
  std::vector<std::string> words;
  for (const CommandInfo& info : kCommands) {
    // The table does not mark which arguments are files, so a new command that takes one must be
    // added here as well as in parse_command.
    if (info.kind == Command::Kind::load || info.kind == Command::Kind::view)
      words.push_back(std::string(",") + info.word);
  }
  return words;
}

}  // namespace secdr::session
