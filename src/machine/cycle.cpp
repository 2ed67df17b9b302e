// The start of a run, the fetch-count-execute cycle under each policy, and
// the dispatch.
#include "machine/control_instructions.h"
#include "machine/evaluator.h"
#include "machine/list_instructions.h"

namespace secdr {

// Each case passes its own opcode, so the instructions that share a function
// are compiled for the one they are; called with a constant, it is that one
// instruction's body.
template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::execute(Opcode op) {
  switch (op) {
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
  setatom(&x, ExpType::sign, static_cast<std::int32_t>(op));
  return x;
}
const Exp kResumeSign = sign_cell(Opcode::NON);

}  // namespace

// Steps 1 to 5 of the cycle, and the policy's view of the instruction:
// the next sign from C, counted; returns its opcode. A sign cell holds one
// of the 42 opcodes (getopcode makes no other) in its payload word, which
// indexes the tables as it stands once the kind is checked: that is key()
// without its narrowing to 8 bits and back.
// A fetch that fails leaves C where it was. The sign fetched stays in
// fetched_ for the instructions whose failure must name it ("$rtn" and
// "$upd" at the end of their list); the others never read it, so it costs
// no host register beyond the fetch.
template <class Policy, MachineKind kKind>
inline std::size_t Evaluator<Policy, kKind>::fetch() {
  if (!ispair(C) || !issign(C->car)) [[unlikely]]
    machine_.fail_fetch(S, E, C, D, cmd_);
  Exp* const nextexp = C->car;
  fetched_ = nextexp;
  C = C->cdr;
  const auto op =
      static_cast<std::size_t>(static_cast<std::uint32_t>(payload(nextexp)));
  if (op >= kOpcodeCount) __builtin_unreachable();
  show_store();
  policy_.before(nextexp, registers());
  ++cycles_[op];
  return op;
}

// With kResume, "$non" is executed first, as if it had been fetched.
// Returns false when that already stopped the machine.
template <class Policy, MachineKind kKind>
template <bool kResume>
inline bool Evaluator<Policy, kKind>::start() {
  // The roomy machine has one cycle for both: its resume is told at run
  // time, which keeps the number of its cycles, and so the program, small.
  bool resume = kResume;
  if constexpr (kKind == MachineKind::roomy) resume = machine_.resuming_;
  if (resume) {
    if (!admit()) {
      machine_.stopped_ = Stop::budget;
      return false;
    }
    cmd_ = static_cast<std::uint8_t>(Opcode::NON);
    show_store();
    policy_.before(&kResumeSign, registers());
    ++cycles_[cmd_];
    exec_non();
    if (cmd_ == static_cast<std::uint8_t>(Opcode::STOP)) return false;
  }
  return true;
}

#if SECDR_THREADED_DISPATCH
// Threaded dispatch: each instruction ends with the next one's fetch and an
// indirect jump of its own through a table of label addresses, so there is
// no jump back to one dispatch point and no bounds test. A function that
// holds label addresses is never inlined or copied, so this one builds its
// Evaluator itself, as a local whose address never leaves it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
template <class Policy, MachineKind kKind>
template <bool kResume>
[[gnu::noinline]] void Evaluator<Policy, kKind>::cycle(Machine& machine,
                                                       Policy& policy) {
  static void* const kLabels[kOpcodeCount] = {
#define SECDR_LABEL(name, text, operands) &&op_##name,
      SECDR_INSTRUCTIONS(SECDR_LABEL)
#undef SECDR_LABEL
  };
  Evaluator ev(machine, policy);
  if (!ev.template start<kResume>()) goto done;
  if (!ev.admit()) goto budget;
  goto* kLabels[ev.fetch()];
  // Each body is step 6, the test of step 7, the policy's test before the
  // next fetch, and that fetch with its jump. "$stop", "$bkpt" and a
  // terminal "$non" leave cmd at 39.
#define SECDR_BODY(name, text, operands)                             \
  op_##name : ev.cmd_ = static_cast<std::uint8_t>(Opcode::name);     \
  ev.execute(Opcode::name);                                          \
  if (ev.cmd_ == static_cast<std::uint8_t>(Opcode::STOP)) goto done; \
  if (!ev.admit()) [[unlikely]]                                      \
    goto budget;                                                     \
  goto* kLabels[ev.fetch()];
  SECDR_INSTRUCTIONS(SECDR_BODY)
#undef SECDR_BODY
budget:
  machine.stopped_ = Stop::budget;
done:
  ev.write_back();
}
#pragma GCC diagnostic pop
#else
// The portable form: one dispatch point, a switch.
template <class Policy, MachineKind kKind>
template <bool kResume>
[[gnu::noinline]] void Evaluator<Policy, kKind>::cycle(Machine& machine,
                                                       Policy& policy) {
  Evaluator ev(machine, policy);
  if (ev.template start<kResume>()) {
    for (;;) {
      if (!ev.admit()) [[unlikely]] {
        machine.stopped_ = Stop::budget;
        break;
      }
      ev.cmd_ = static_cast<std::uint8_t>(ev.fetch());
      ev.execute(static_cast<Opcode>(ev.cmd_));
      if (ev.cmd_ == static_cast<std::uint8_t>(Opcode::STOP)) break;
    }
  }
  ev.write_back();
}
#endif

template <class Policy, bool kResume>
Outcome Machine::run(Policy& policy) {
  stopped_ = Stop::stop;
  // The kind is chosen once per run: each kind is a cycle of its own.
  if (kind_ == MachineKind::roomy) {
    resuming_ = kResume;
    Evaluator<Policy, MachineKind::roomy>::template cycle<false>(*this, policy);
  } else {
    Evaluator<Policy, MachineKind::exact>::template cycle<kResume>(*this,
                                                                   policy);
  }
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
