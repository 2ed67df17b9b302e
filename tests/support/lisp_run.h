// Compiling a program of the language and running it on the machine
// in-process: the code, the result line and the cycles of the run.
#pragma once

#include <cstdint>
#include <string>

namespace secdr::test {

struct LispRun {
  std::string error;   // the compile error's line, or ""
  std::string code;    // the code text
  std::string result;  // standard output after the processor-check line
  std::string console;
  std::uint64_t cycles = 0;
};

// Compiles `source` (as the file "t.scm") and, when that succeeds, runs
// the code with `args` as the argument list in a pool of `cells` cells.
LispRun compile_and_run(const std::string& source, const std::string& args,
                        int cells = 32767);

// Reads `code` with the machine's own reader: "" when it reads as one
// expression, else what the reader wrote.
std::string machine_reads(const std::string& code);

}  // namespace secdr::test
