// The start-up sequence, in its fixed order.
#include "driver/program.h"
#include "platform/streams.h"

namespace secdr {

void is286Enabled() {
  streams().out().write("[is286Enabled] 8026+ CPU not required.\n");
}

void Program::startup() {
  is286Enabled();  // 2.
  // 3., 6. and 7.: the name table, the cell store and the counters. 4. The
  // sign-name table is fixed when the program is built. 5. The console is
  // bound to standard error and standard input.
  start();
}

}  // namespace secdr
