// The Machine's own members off the cycle: loading the registers, the roots
// it hands the collector, and the cycle's two slow paths, a collection when
// the free chain is empty and the failure of a fetch. The slow paths live
// apart from the cycle so that the compiler neither copies them into it nor
// changes what their calls pass: the fetch tests the kind of the cell in
// memory because its failure takes the cell.
#include "machine/machine.h"

#include <string>

#include "platform/halt.h"
#include "platform/streams.h"

namespace secdr {

void MachineState::visit_roots(RootVisitor& visitor) const {
  for (Exp* root : {omega, nonnil, S, E, C, D, R}) visitor.visit(root);
  for (int k = 1; k <= kSlots; ++k) visitor.visit(slot(k));
}

void Machine::load(Exp* code, Exp* arglist) {
  C = code;
  S = store_.newpair();
  S->car = arglist;
  S->cdr = store_.nil;
  E = D = R = store_.nil;
}

Exp* Machine::refill(const char* out_of_memory) {
  store_.collectgarbage(*this);
  if (!store_.has_free_cell()) fatal(out_of_memory);
  return store_.freeptr;
}

void Machine::terminal_non() {
  streams().console().write("[eval] terminal _NON implies _STOP.\n");
  stopped_ = Stop::no_choice;
}

void Machine::breakpoint() {
  streams().console().write("[eval] _BKPT reached.\n");  // 1.
  slot(4) = car(S);                                      // 2.
  slot(5) = car(cdr(S));
  stopped_ = Stop::breakpoint;
}

void Machine::fail_fetch(const Exp* nextexp) {
  fatal("[eval] ord(exptype(nextexp)) = " +
        std::to_string(static_cast<int>(exptype(nextexp))) + " <> ord(_sign)!");
}

}  // namespace secdr
