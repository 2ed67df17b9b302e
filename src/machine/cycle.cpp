// The start of a run, the fetch-count-execute cycle, the dispatch and the
// machine's allocation routines.
#include <string>

#include "machine/machine.h"
#include "platform/halt.h"

namespace secdr {

void Machine::refill(const char* out_of_memory) {
  store_.collectgarbage(*this);
  if (!store_.has_free_cell()) fatal(out_of_memory);
}

// Inlined into the cycle: one indirect jump per instruction.
[[gnu::always_inline]] inline void Machine::execute(Opcode op) {
  // A sign cell holds one of the 42 opcodes: getopcode makes no other.
  if (static_cast<int>(op) >= kOpcodeCount) __builtin_unreachable();
  switch (op) {
    case Opcode::CAR:
      return exec_car();
    case Opcode::CDR:
      return exec_cdr();
    case Opcode::CAAR:
    case Opcode::CADR:
    case Opcode::CDAR:
    case Opcode::CDDR:
    case Opcode::CADAR:
    case Opcode::CADDR:
    case Opcode::CDDAR:
    case Opcode::CDDDR:
    case Opcode::CADDDR:
    case Opcode::CDDDDR:
      return exec_cxr(op);
    case Opcode::CONS:
      return exec_cons();
    case Opcode::ADD:
    case Opcode::SUB:
    case Opcode::MUL:
    case Opcode::DIV:
      return exec_arithmetic(op);
    case Opcode::EQ:
    case Opcode::LT:
      return exec_compare(op);
    case Opcode::ATOM:
    case Opcode::NADA:
    case Opcode::NUMBER:
    case Opcode::PAIR:
    case Opcode::SIGN:
    case Opcode::SYMBOL:
      return exec_typetest(op);
    case Opcode::LD:
      return exec_ld();
    case Opcode::LDC:
      return exec_ldc();
    case Opcode::LDF:
      return exec_ldf();
    case Opcode::LDE:
      return exec_lde();
    case Opcode::AP:
      return exec_ap();
    case Opcode::RTN:
      return exec_rtn();
    case Opcode::DUM:
      return exec_dum();
    case Opcode::RAP:
      return exec_rap();
    case Opcode::SEL:
      return exec_sel();
    case Opcode::JOIN:
      return exec_join();
    case Opcode::AP0:
      return exec_ap0();
    case Opcode::UPD:
      return exec_upd();
    case Opcode::RPLACA:
      return exec_rplaca();
    case Opcode::SOR:
      return exec_sor();
    case Opcode::NON:
      return exec_non();
    case Opcode::BKPT:
      exec_bkpt();
    case Opcode::STOP:
      return exec_stop();
  }
}

void Machine::eval() {
  omega = makesymbol(store_, names_, "_omega");
  nonnil = makesymbol(store_, names_, "_non_nil");
  for (int k = 1; k <= kSlots; ++k) slot(k) = nil();

  std::uint64_t budget = cycle_budget_;
  for (;;) {
    Exp* nextexp = car(C);
    C = cdr(C);
    if (!issign(nextexp)) [[unlikely]] {
      fatal("[eval] ord(exptype(nextexp)) = " +
            std::to_string(static_cast<int>(exptype(nextexp))) +
            " <> ord(_sign)!");
    }
    cmd = key(nextexp);
    ++counters_.cycles[cmd];
    execute(static_cast<Opcode>(cmd));
    if (cmd == static_cast<std::uint8_t>(Opcode::STOP)) return;
    if (budget != 0 && --budget == 0) return;
  }
}

}  // namespace secdr
