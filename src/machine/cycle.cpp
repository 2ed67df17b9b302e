// The start of a run, the fetch-count-execute cycle and the dispatch.
#include "machine/control.h"
#include "machine/evaluator.h"
#include "machine/list_ops.h"

namespace secdr {

// Each case passes its own opcode, so the instructions that share a function
// are compiled for the one they are.
inline void Evaluator::execute() {
  // A sign cell holds one of the 42 opcodes: getopcode makes no other.
  if (cmd_ >= kOpcodeCount) __builtin_unreachable();
  switch (static_cast<Opcode>(cmd_)) {
    case Opcode::CAR:
      return exec_car();
    case Opcode::CDR:
      return exec_cdr();
    case Opcode::CAAR:
      return exec_cxr(Opcode::CAAR);
    case Opcode::CADR:
      return exec_cxr(Opcode::CADR);
    case Opcode::CDAR:
      return exec_cxr(Opcode::CDAR);
    case Opcode::CDDR:
      return exec_cxr(Opcode::CDDR);
    case Opcode::CADAR:
      return exec_cxr(Opcode::CADAR);
    case Opcode::CADDR:
      return exec_cxr(Opcode::CADDR);
    case Opcode::CDDAR:
      return exec_cxr(Opcode::CDDAR);
    case Opcode::CDDDR:
      return exec_cxr(Opcode::CDDDR);
    case Opcode::CADDDR:
      return exec_cxr(Opcode::CADDDR);
    case Opcode::CDDDDR:
      return exec_cxr(Opcode::CDDDDR);
    case Opcode::CONS:
      return exec_cons();
    case Opcode::ADD:
      return exec_arithmetic(Opcode::ADD);
    case Opcode::SUB:
      return exec_arithmetic(Opcode::SUB);
    case Opcode::MUL:
      return exec_arithmetic(Opcode::MUL);
    case Opcode::DIV:
      return exec_arithmetic(Opcode::DIV);
    case Opcode::EQ:
      return exec_compare(Opcode::EQ);
    case Opcode::LT:
      return exec_compare(Opcode::LT);
    case Opcode::ATOM:
      return exec_typetest(Opcode::ATOM);
    case Opcode::NADA:
      return exec_typetest(Opcode::NADA);
    case Opcode::NUMBER:
      return exec_typetest(Opcode::NUMBER);
    case Opcode::PAIR:
      return exec_typetest(Opcode::PAIR);
    case Opcode::SIGN:
      return exec_typetest(Opcode::SIGN);
    case Opcode::SYMBOL:
      return exec_typetest(Opcode::SYMBOL);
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

template <bool kBudgeted>
inline void Evaluator::run() {
  std::uint64_t budget = machine_.cycle_budget_;
  for (;;) {
    Exp* nextexp = car(C);
    C = cdr(C);
    if (!issign(nextexp)) [[unlikely]]
      Machine::fail_fetch(nextexp);
    cmd_ = key(nextexp);
    ++cycles_[cmd_];
    execute();
    if (cmd_ == static_cast<std::uint8_t>(Opcode::STOP)) break;
    if constexpr (kBudgeted) {
      if (--budget == 0) break;
    }
  }
  write_back();
}

namespace {
// Each instance is a function of its own, with the registers of its cycle.
template <bool kBudgeted>
[[gnu::noinline]] void run_cycle(Machine& machine) {
  Evaluator evaluator(machine);
  evaluator.run<kBudgeted>();
}
}  // namespace

void Machine::eval() {
  omega = makesymbol(store_, names_, "_omega");
  nonnil = makesymbol(store_, names_, "_non_nil");
  for (int k = 1; k <= kSlots; ++k) slot(k) = store_.nil;

  // The test budget has a cycle of its own, so that the program's cycle
  // does not count it down.
  if (cycle_budget_ != 0) {
    run_cycle<true>(*this);
  } else {
    run_cycle<false>(*this);
  }
}

}  // namespace secdr
