// The run flow: the program's one dialogue with the user, step by step.
#include <optional>
#include <string>

#include "driver/console_routines.h"
#include "driver/program.h"
#include "platform/halt.h"
#include "platform/streams.h"
#include "platform/text_file.h"
#include "reader/parser.h"

namespace secdr {

namespace {

TypedLine prompt(const char* text) {
  Console& console = streams().console();
  console.write(text);
  return console.read_line();
}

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

void Program::run() {
  writecentered("");  // 1.
  writecentered("The S.E.C.D.R Machine");
  writecentered("");

  Reader reader(store, names);
  writecentered("[function to be evaluated]");  // 2.
  TypedLine name = prompt("Machine Code? ");    // 3.
  if (!typed(name)) throw Halt{0};              // 4.
  {
    InputFile infile(file_name(name));  // 5.
    writecentered("[function]");        // 6.
    reader.readexp(infile, machine.C);  // 7.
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
  machine.S = store.newpair();  // 15.
  machine.S->car = arglist;
  machine.S->cdr = store.nil;
  machine.E = machine.D = machine.R = store.nil;
  {
    ResultFile resultfile;  // 16.
    machine.set_resultfile(&resultfile);
    // What the run has written so far is shown before the machine starts.
    streams().console().flush();
    machine.eval();  // 17.
    machine.set_resultfile(nullptr);
    resultfile.close();  // 18.
  }

  writecentered("[result]");  // 19.
  {
    ResultFile resultfile;  // 20.
    printer.printexp(resultfile, car(machine.S));
    resultfile.write('\n');
    resultfile.close();
  }

  writecentered("[save result]");  // 21.
  name = prompt("Output File? ");  // 22.
  if (typed(name)) {               // 23.
    ResultFile resultfile(file_name(name));
    printer.printexp(resultfile, car(machine.S));
    resultfile.write('\n');
    resultfile.close();
  }

  writecentered("[histogram]");  // 24.
  histogram(counters);           // 25.
  writecentered("[the end]");    // 26.
}

}  // namespace secdr
