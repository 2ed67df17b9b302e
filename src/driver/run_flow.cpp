// The run flow: the program's one dialogue with the user, step by step.
#include <optional>
#include <string>

#include "driver/program.h"
#include "host/histogram.h"
#include "platform/console_routines.h"
#include "platform/halt.h"
#include "platform/streams.h"
#include "platform/text_file.h"
#include "reader/parser.h"

namespace secdr {

namespace {

TypedLine prompt(const char* text) { return streams().console().ask(text); }

// Whether the user typed a name at all. A line too long to be a name is
// not blank, whatever it holds.
bool typed(const TypedLine& line) {
  return line.too_long() || nonblank(line.text());
}

// The file name of a typed line. A line that names no file (too long, or
// holding a NUL byte) ends the run as a path that cannot be found, before
// anything is opened.
const std::string& file_name(const TypedLine& line) {
  if (!line.names_file()) runtime_error(RuntimeError::path_not_found);
  return line.text();
}

}  // namespace

Outcome Program::evaluate() {
  if (cycle_budget == 0) return machine.eval();
  BudgetedCycle policy(cycle_budget);
  return machine.eval(policy);
}

void Program::run() {
  writecentered("");  // 1.
  writecentered("The S.E.C.D.R Machine");
  writecentered("");

  Reader reader(store, names);
  writecentered("[function to be evaluated]");  // 2.
  TypedLine name = prompt("Machine Code? ");    // 3.
  if (!typed(name)) throw Halt{0};              // 4.
  Exp* code = nullptr;
  {
    InputFile infile(file_name(name));  // 5.
    writecentered("[function]");        // 6.
    reader.readexp(infile, code);       // 7.
  }

  writecentered("[point at which function is to be evaluated]");  // 8.
  name = prompt("Argument List? ");                               // 9.
  if (!typed(name)) throw Halt{0};                                // 10.
  Exp* arglist = nullptr;
  {
    InputFile infile(file_name(name));  // 11.
    writecentered("[point]");           // 12.
    reader.readexp(infile, arglist);    // 13.
  }

  writecentered("[evaluate]");  // 14.
  machine.load(code, arglist);  // 15.
  {
    ResultFile resultfile;  // 16.
    // What the run has written so far is shown before the machine starts.
    streams().console().flush();
    const Outcome outcome = evaluate();  // 17.
    if (outcome.stop == Stop::breakpoint) {
      // "$bkpt" has written its line; the two values end the program.
      Console& console = streams().console();
      printer.printexp(resultfile, outcome.first);
      console.write(' ');
      printer.printexp(resultfile, outcome.second);
      console.write('\n');
      throw Halt{0};
    }
    resultfile.close();  // 18.
  }

  writecentered("[result]");  // 19.
  {
    ResultFile resultfile;  // 20.
    printer.printexp(resultfile, machine.result());
    resultfile.write('\n');
    resultfile.close();
  }

  writecentered("[save result]");  // 21.
  name = prompt("Output File? ");  // 22.
  if (typed(name)) {               // 23.
    ResultFile resultfile(file_name(name));
    printer.printexp(resultfile, machine.result());
    resultfile.write('\n');
    resultfile.close();
  }

  writecentered("[histogram]");  // 24.
  histogram(counters);           // 25.
  writecentered("[the end]");    // 26.
}

}  // namespace secdr
