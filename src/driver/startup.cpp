// The start-up sequence, in its fixed order.
#include "driver/program.h"
#include "platform/streams.h"

namespace secdr {

void is286Enabled() {
  streams().out().write("[is286Enabled] 8026+ CPU not required.\n");
}

void initcellstore(CellStore& store, NameTable& names) {
  store.heap().set_failure_hook(
      [&store](std::uint16_t size) { return store.HeapFunc(size); });
  streams().console().clear_screen();
  store.initmem();
  store.nil = makesymbol(store, names, "nil");
}

void Program::startup() {
  is286Enabled();         // 2.
  names.initnametable();  // 3.
  // 4. The sign-name table is fixed when the program is built.
  // 5. The console is bound to standard error and standard input.
  initcellstore(store, names);  // 6.
  counters.initcycles();        // 7.
}

}  // namespace secdr
