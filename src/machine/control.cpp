// The cold part of the control instructions: "$bkpt", which prints the two
// top elements of S and ends the program.
#include "machine/machine.h"
#include "platform/halt.h"
#include "platform/streams.h"

namespace secdr {

// "$bkpt": writes the two top elements of S and ends the program.
void Machine::exec_bkpt() {
  Console& console = streams().console();
  console.write("[eval] _BKPT reached.\n");  // 1.
  slot(4) = car(S);                          // 2.
  slot(5) = car(cdr(S));
  printer_.printexp(*resultfile_, slot(4));  // 3.
  console.write(' ');                        // 4.
  printer_.printexp(*resultfile_, slot(5));  // 5.
  console.write('\n');                       // 6.
  throw Halt{0};                             // 7.
}

}  // namespace secdr
