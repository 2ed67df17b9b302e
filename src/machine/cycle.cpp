// The start of a run, the fetch-count-execute cycle under each policy, and
// the dispatch.
#include "machine/control_instructions.h"
#include "machine/evaluator.h"
#include "machine/list_instructions.h"

namespace secdr {

// Each case passes its own opcode, so the instructions that share a function
// are compiled for the one they are.
template <class Policy>
inline void Evaluator<Policy>::execute() {
  // A sign cell holds one of the 42 opcodes: getopcode makes no other.
  if (cmd_ >= kOpcodeCount) __builtin_unreachable();
  switch (static_cast<Opcode>(cmd_)) {
    case Opcode::CAR:
      return exec_car();
    case Opcode::CDR:
      return exec_cdr();
    case Opcode::CAAR:
      return exec_cxr<Opcode::CAAR>();
    case Opcode::CADR:
      return exec_cxr<Opcode::CADR>();
    case Opcode::CDAR:
      return exec_cxr<Opcode::CDAR>();
    case Opcode::CDDR:
      return exec_cxr<Opcode::CDDR>();
    case Opcode::CADAR:
      return exec_cxr<Opcode::CADAR>();
    case Opcode::CADDR:
      return exec_cxr<Opcode::CADDR>();
    case Opcode::CDDAR:
      return exec_cxr<Opcode::CDDAR>();
    case Opcode::CDDDR:
      return exec_cxr<Opcode::CDDDR>();
    case Opcode::CADDDR:
      return exec_cxr<Opcode::CADDDR>();
    case Opcode::CDDDDR:
      return exec_cxr<Opcode::CDDDDR>();
    case Opcode::CONS:
      return exec_cons();
    case Opcode::ADD:
      return exec_arithmetic<Opcode::ADD>();
    case Opcode::SUB:
      return exec_arithmetic<Opcode::SUB>();
    case Opcode::MUL:
      return exec_arithmetic<Opcode::MUL>();
    case Opcode::DIV:
      return exec_arithmetic<Opcode::DIV>();
    case Opcode::EQ:
      return exec_compare<Opcode::EQ>();
    case Opcode::LT:
      return exec_compare<Opcode::LT>();
    case Opcode::ATOM:
      return exec_typetest<Opcode::ATOM>();
    case Opcode::NADA:
      return exec_typetest<Opcode::NADA>();
    case Opcode::NUMBER:
      return exec_typetest<Opcode::NUMBER>();
    case Opcode::PAIR:
      return exec_typetest<Opcode::PAIR>();
    case Opcode::SIGN:
      return exec_typetest<Opcode::SIGN>();
    case Opcode::SYMBOL:
      return exec_typetest<Opcode::SYMBOL>();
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
      return exec_bkpt();
    case Opcode::STOP:
      return exec_stop();
  }
}

namespace {

// The instruction that resume executes first: a sign cell outside the pool,
// which the policy is shown like a fetched one.
Exp sign_cell(Opcode op) {
  Exp x{};
  x.kind = ExpType::sign;
  x.word = static_cast<std::int32_t>(op);
  return x;
}
const Exp kResumeSign = sign_cell(Opcode::NON);

}  // namespace

template <class Policy>
template <bool kResume>
inline void Evaluator<Policy>::run() {
  constexpr auto kStop = static_cast<std::uint8_t>(Opcode::STOP);
  if constexpr (kResume) {
    if (!policy_.admit()) {
      write_back();
      machine_.stopped_ = Stop::budget;
      return;
    }
    cmd_ = static_cast<std::uint8_t>(Opcode::NON);
    policy_.before(&kResumeSign, registers());
    ++cycles_[cmd_];
    exec_non();
    if (cmd_ == kStop) {
      write_back();
      return;
    }
  }
  for (;;) {
    if (!policy_.admit()) [[unlikely]] {
      write_back();
      machine_.stopped_ = Stop::budget;
      return;
    }
    Exp* nextexp = car(C);
    C = cdr(C);
    if (!issign(nextexp)) [[unlikely]]
      Machine::fail_fetch(nextexp);
    cmd_ = key(nextexp);
    policy_.before(nextexp, registers());
    ++cycles_[cmd_];
    execute();
    if (cmd_ == kStop) break;
  }
  write_back();
}

namespace {
// Each instance is a function of its own, with the registers of its cycle.
template <bool kResume, class Policy>
[[gnu::noinline]] void run_cycle(Machine& machine, Policy& policy) {
  Evaluator<Policy> evaluator(machine, policy);
  evaluator.template run<kResume>();
}
}  // namespace

template <class Policy, bool kResume>
Outcome Machine::run(Policy& policy) {
  stopped_ = Stop::stop;
  run_cycle<kResume>(*this, policy);
  const Stop stop = stopped_;
  if (stop == Stop::breakpoint) return {stop, slot(4), slot(5)};
  return {stop};
}

Outcome Machine::eval() {
  start();
  PlainCycle policy;
  return run<PlainCycle, false>(policy);
}

Outcome Machine::eval(BudgetedCycle& policy) {
  start();
  return run<BudgetedCycle, false>(policy);
}

Outcome Machine::eval(TracedCycle& policy) {
  start();
  return run<TracedCycle, false>(policy);
}

Outcome Machine::proceed() {
  PlainCycle policy;
  return run<PlainCycle, false>(policy);
}

Outcome Machine::proceed(BudgetedCycle& policy) {
  return run<BudgetedCycle, false>(policy);
}

Outcome Machine::proceed(TracedCycle& policy) {
  return run<TracedCycle, false>(policy);
}

Outcome Machine::resume() {
  PlainCycle policy;
  return run<PlainCycle, true>(policy);
}

Outcome Machine::resume(BudgetedCycle& policy) {
  return run<BudgetedCycle, true>(policy);
}

Outcome Machine::resume(TracedCycle& policy) {
  return run<TracedCycle, true>(policy);
}

}  // namespace secdr
