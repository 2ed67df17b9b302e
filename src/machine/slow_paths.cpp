// The cycle's slow paths: a collection when the free chain is empty, and the
// failure of a fetch. They live apart from the cycle so that the compiler
// neither copies them into it nor changes what their calls pass: the fetch
// tests the kind of the cell in memory because its failure takes the cell.
#include <string>

#include "machine/machine.h"
#include "platform/halt.h"

namespace secdr {

Exp* Machine::refill(const char* out_of_memory) {
  store_.collectgarbage(*this);
  if (!store_.has_free_cell()) fatal(out_of_memory);
  return store_.freeptr;
}

void Machine::fail_fetch(const Exp* nextexp) {
  fatal("[eval] ord(exptype(nextexp)) = " +
        std::to_string(static_cast<int>(exptype(nextexp))) + " <> ord(_sign)!");
}

}  // namespace secdr
