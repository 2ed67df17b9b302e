// The start-up of a world, in its fixed order.
#include "host/world.h"

#include "platform/streams.h"

namespace secdr {

void initcellstore(CellStore& store, NameTable& names) {
  store.heap().set_failure_hook(
      [&store](std::uint16_t size) { return store.HeapFunc(size); });
  streams().console().clear_screen();
  store.initmem();
  store.nil = makesymbol(store, names, "nil");
}

void World::start() {
  names.initnametable();
  initcellstore(store, names);
  counters.initcycles();
}

}  // namespace secdr
