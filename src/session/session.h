// One session in the Lisp: definitions kept as they are typed, expressions
// compiled with them and run on the machine, try-again for the next value
// of the last one, and the session's commands.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "positions/source_map.h"
#include "session/command.h"
#include "session/datum_reader.h"
#include "session/definitions.h"
#include "session/line_input.h"
#include "session/options.h"

namespace secdr {
struct Exp;
struct Halt;
}  // namespace secdr

namespace secdr::lisp {
class DefinitionChecker;
}

namespace secdr::session {

class EvaluationRun;

class Session {
 public:
  Session(const Options& options, LineInput& input);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Adds the definitions of the file `path`. On a failure the message is
  // written and the exit status returned: 2 when it cannot be read, 1 when
  // it holds anything but definitions.
  std::optional<int> load(const std::string& path);
  // After the files: 1 when their definitions do not compile together.
  std::optional<int> check_loaded();
  // Reads and handles what is typed until the end of the input or ,quit.
  void interact();
  // Whether a compile error or a machine failure has been reported since
  // the session began (the files loaded first aside).
  bool failed() const { return failed_; }

 private:
  // Handles one item; false when it ends the session. An item that the
  // host's memory cannot hold is reported and dropped.
  bool handle(const Item& item, const std::string& origin);
  bool handle_item(const Item& item, const std::string& origin);
  void define(const Item& item, const std::string& origin,
              const std::string& name);
  // Checks a definition alone against those kept and keeps it or reports
  // its error; false when only the whole program can tell.
  bool define_alone(const Item& item, const std::string& origin,
                    const std::string& name);
  void defined(const std::string& name, bool replaces,
               const std::vector<std::string>& pending);
  void evaluate(const Source& expression);
  // Runs the last run from its start, or on for its next value.
  enum class Went { value, no_more, ended };
  Went go(bool resume);
  void print_value(EvaluationRun& run, const Exp* value,
                   const Exp* second = nullptr);
  // The lines after a failure's own: where it failed and the calls that
  // led there, and for a pool that ran out, how to ask for a larger one.
  void report_failure(EvaluationRun& run, const Halt& halt);
  // ,view FILE: the page of the last run so far, written to FILE.
  void view(const std::string& file, const std::string& origin, Position where);
  void try_again();
  // ,all (limit 0), ,next N and ,count (print false): values of the last
  // expression in turn, then one note of how many came in how many cycles.
  void more_values(std::uint64_t limit, bool print);
  // ,load FILE: its items handled as if typed; false after a ,quit in it.
  bool load_typed(const std::string& path);
  bool command(const Item& item, const std::string& origin);
  void show_stats() const;
  // What ,cells says of the pool of later runs.
  std::string pool_note() const;
  // Gives the line editor the names that Tab completes.
  void offer_names();

  // A compile error, at the place where the text was typed.
  struct CompileFailure {
    Located at;
    std::string message;
    std::string unbound;  // the unbound variable's name, when that is it
  };
  // The code, with the places of its instructions where they were typed.
  struct Code {
    std::string text;
    SourceMap map;
  };
  using Compilation = std::variant<Code, CompileFailure>;
  // Compiles the definitions and `expression` (none: the definitions
  // alone) to machine code.
  Compilation compile(const std::vector<Definition>& definitions,
                      const Source* expression) const;
  Compilation compile(const std::vector<const Definition*>& definitions,
                      const Source* expression) const;
  static Compilation compile(const ProgramText& program,
                             const Source* expression);
  // The checker of the definitions kept, built again when they changed
  // since; null when one of them is not accepted alone.
  lisp::DefinitionChecker* checker();
  // The definitions that the program of `expression` holds: those it
  // reaches (lisp::DefinitionChecker::reached_by), or every one when the
  // checker cannot tell.
  std::vector<const Definition*> reached_by(const Source& expression);
  // The same from the words of the texts, when the checker cannot tell
  // (a main of the user's, a name of the language's defined again): every
  // name written counts, and every value that names one reached, and the
  // definitions of main and of the language's names are always held.
  std::vector<const Definition*> reached_by_words(
      const Source& expression) const;
  // The code, or null after the error has been written.
  const Code* compiled(const Compilation& compilation) const;
  void report_error(const std::string& origin, Position where,
                    const std::string& message) const;
  void note(const std::string& text) const;
  // The most cells a run's pool may have: its size on the exact machine,
  // the bound it grows up to on the roomy one.
  PoolSize pool_bound() const {
    return machine_ == MachineKind::roomy ? cells_.growth_bound() : cells_;
  }

  LineInput& input_;
  Definitions definitions_;
  PoolSize cells_;
  TraceLevel trace_;
  MachineKind machine_;
  bool machine_notation_;
  // Each definition kept, checked one at a time; built again from
  // definitions_ when it is null or definitions_ changed otherwise since
  // (its version is not checked_version_).
  std::unique_ptr<lisp::DefinitionChecker> checker_;
  std::uint64_t checked_version_ = 0;
  // The version of definitions_ that the checker could not be built
  // from; none when ~0.
  std::uint64_t unchecked_version_ = ~std::uint64_t{0};
  // The last run, kept for try-again and ,stats; null before the first.
  std::unique_ptr<EvaluationRun> run_;
  // Set by every report of a compile error or a machine failure.
  mutable bool failed_ = false;
  bool quiet_ = false;     // values are counted, not printed (,count)
  bool counting_ = false;  // ,all, ,next or ,count: their note says the end
  int load_depth_ = 0;     // files of ,load being read, one within another
  // The last expression when it failed before a pool was had (run_ is
  // null then), for ,stats and try-again.
  std::string unstarted_;
};

// The whole program after its command line: loads the files, then the
// session. Returns the exit status.
int run_session(const Options& options);

}  // namespace secdr::session
