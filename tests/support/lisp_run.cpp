/*
 * Takes source text through the compiler and the machine, and splits the captured output into
 * result and cycle count. A compile error ends the path early, leaving the other fields at their
 * defaults. Code text can also be given to the reader alone, without being run.
 */
#include "support/lisp_run.h"

#include "lisp/compiler.h"
#include "support/world.h"

namespace secdr::test {

LispRun compile_and_run(const std::string& source, const std::string& args,
                        int cells) {
  LispRun run;
  const lisp::Compiled compiled = lisp::compile(source, "t.scm");
  if (!compiled.ok()) {
    run.error = compiled.error->text();
    return run;
  }
  run.code = compiled.code;
  const RunResult r = run_program(run.code, args, cells);
  run.console = r.console;
  const std::string check = "[is286Enabled] 8026+ CPU not required.\n";
  // Only a check line at the very start is cut; other output stays whole.
  run.result = r.out.rfind(check, 0) == 0 ? r.out.substr(check.size()) : r.out;
  if (!run.result.empty() && run.result.back() == '\n') run.result.pop_back();
  const std::string total = "total machine cycles = ";
  const std::size_t at = r.console.rfind(total);
  if (at != std::string::npos)
    run.cycles = std::stoull(r.console.substr(at + total.size()));
  return run;
}

std::string machine_reads(const std::string& code) {
  SmallWorld world(200000);
  Exp* e = nullptr;
  Outcome outcome = world.read_outcome(code, e);
  if (outcome.halt || e == nullptr) return outcome.console;
  return "";
}

}  // namespace secdr::test
