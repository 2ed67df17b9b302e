// One running eval under one cycle policy: the registers and the top of the
// free chain held in the cycle's own locals, the machine's allocation
// routines, and the 42 instructions as members that are inlined into the
// cycle.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "cells/failure.h"
#include "machine/machine.h"

namespace secdr {

// Keeping S, E, C, D and freeptr in an object whose address never leaves
// the cycle lets the compiler hold them in host registers. They are written
// back to the Machine and the CellStore before a collection (the collector
// must see them exactly as the steps leave them at the allocation point) and
// when eval returns. A failure ends the run: its path keeps the registers as
// the failing cycle found them, and its Halt names the failure and the
// instruction, so that the failure is reported from the failed run itself
// (Machine::failed_cycle()). R is the Machine's own, used where it stands.
//
// Every member is inlined: one call that kept `this` would put the registers
// back in memory.
//
// The instructions read every field they need of a cell that is already in
// hand before they allocate or store a slot, into locals named for what they
// hold. An allocation changes no reachable cell and a slot is no cell, but
// the compiler cannot tell, and would load and check the kind again. The
// checks stay those of the steps, in their order: a second read of a field
// of the same pair would meet the same check, which has already passed. A
// field whose check the steps make only after an allocation or a store is
// read at its step, so that its failure comes where the steps put it (after
// a collection's report, or after "[setcar] target not _pair!" would have
// been written); those places say so.
#define SECDR_ALWAYS_INLINE [[gnu::always_inline]] inline
// The checked accessors are inlined where the compiler optimises; without
// optimisation, forced into each of their hundreds of uses, they would
// multiply the program's size for nothing.
#if defined(__OPTIMIZE__)
#define SECDR_ACCESSOR_INLINE SECDR_ALWAYS_INLINE
#else
#define SECDR_ACCESSOR_INLINE inline
#endif

// Threaded dispatch needs the label addresses of GCC and Clang. The switch
// is the portable form; SECDR_SWITCH_DISPATCH selects it (the sanitizer
// build does, since GCC takes minutes over the threaded form there).
#if defined(__GNUC__) && !defined(SECDR_SWITCH_DISPATCH)
#define SECDR_THREADED_DISPATCH 1
#else
#define SECDR_THREADED_DISPATCH 0
#endif

// kKind is the machine that runs (MachineKind): the exact machine's cycle
// has nothing of the roomy one's, which differs in "$ap" and in what a
// collection frees.
template <class Policy, MachineKind kKind>
class Evaluator {
 public:
  Evaluator(Machine& machine, Policy& policy)
      : S(machine.S),
        E(machine.E),
        C(machine.C),
        D(machine.D),
        R(machine.R),
        machine_(machine),
        policy_(policy),
        freeptr_(machine.store_.freeptr),
        nil_(machine.store_.nil),
        cycles_(machine.counters_.cycles.data()),
        cmd_(machine.last_op_) {
    if constexpr (Policy::kCountsDown) left_ = policy.budget();
  }

  // The cycle: fetch, count, execute, until the machine stops or the
  // policy ends the run; then writes the state back. With kResume, "$non"
  // is executed first, as if it had been fetched. Each instance is a
  // function of its own, with the registers of its cycle.
  template <bool kResume>
  static void cycle(Machine& machine, Policy& policy);

  // The checked accessors of the instructions (and of locate): those of
  // cells/exp.h, with the failure path that keeps the failing cycle. Inside
  // the instructions these hide the others.
  SECDR_ACCESSOR_INLINE Exp* car(const Exp* x) {
    if (!ispair(x)) [[unlikely]]
      machine_.fail_cell(Machine::failure_word(Failure::car_of_atom, 0, cmd_),
                         x, S, E, C, D);
    return x->car;
  }
  SECDR_ACCESSOR_INLINE Exp* cdr(const Exp* x) {
    if (!ispair(x)) [[unlikely]]
      machine_.fail_cell(Machine::failure_word(Failure::cdr_of_atom, 0, cmd_),
                         x, S, E, C, D);
    return x->cdr;
  }
  SECDR_ACCESSOR_INLINE std::int32_t value(const Exp* x) {
    if (!isnumber(x)) [[unlikely]]
      failed(Failure::value_of_non_number);
    return payload(x);
  }

 private:
  template <bool kResume>
  SECDR_ALWAYS_INLINE bool start();
  SECDR_ALWAYS_INLINE std::size_t fetch();
  SECDR_ALWAYS_INLINE void execute(Opcode op);
  // The policy's test before each fetch; a budget that only counts down is
  // counted in left_.
  SECDR_ALWAYS_INLINE bool admit() {
    if constexpr (Policy::kCountsDown) {
      if (left_ == 0) return false;
      --left_;
      return true;
    } else {
      return policy_.admit();
    }
  }
  Registers registers() const { return {S, E, C, D, R}; }

  // The failure path, off the running path of each instruction: the
  // registers as the failing cycle found them kept as the machine's
  // failed_cycle() (Machine::fail_cycle), and the run ended with a Halt
  // that names the failure's kind and the instruction. Nothing is written
  // back: nothing runs on the pool once the run failed.
  SECDR_ALWAYS_INLINE void keep_cycle() {
    machine_.keep_cycle(cmd_, S, E, C, D);
  }
  [[noreturn]] SECDR_ACCESSOR_INLINE void failed(Failure kind, int detail = 0) {
    machine_.fail_cycle(Machine::failure_word(kind, detail, cmd_), S, E, C, D);
  }
  // An instruction that changes a register before a step that may fail
  // keeps it first (Machine::changes_early).
  // A register as the instruction found it, named at an allocation like a
  // slot (Parked with kKeptS, kKeptC or kKeptD) and kept only when the
  // allocation takes the slow path, where the instruction may fail.
  static constexpr int kKeptS = -1;
  static constexpr int kKeptC = -2;
  static constexpr int kKeptD = -3;
  // The sign of the instruction, kept the same way for "$rtn" and "$upd",
  // whose C past the sign is nil at the end of their list
  // (Machine::failed_sign()).
  static constexpr int kKeptSign = -4;
  SECDR_ALWAYS_INLINE void keep_register(int which, Exp* cell) {
    Registers& kept = machine_.failed_cycle_;
    if (which == kKeptS) kept.S = cell;
    if (which == kKeptC) kept.C = cell;
    if (which == kKeptD) kept.D = cell;
    if (which == kKeptSign) machine_.failed_sign_ = cell;
  }
  template <Opcode op>
  SECDR_ALWAYS_INLINE void keep_early() {
    Registers& kept = machine_.failed_cycle_;
    if constexpr (Machine::changes_early(op, 'S')) kept.S = S;
    if constexpr (Machine::changes_early(op, 'C')) kept.C = C;
    if constexpr (Machine::changes_early(op, 'D')) kept.D = D;
  }
  // The store of "$rap", "$upd" and "$rplaca", each of which may fail
  // after it: the car it replaces is kept until the instruction ends
  // (stored()), so that the failure path puts it back and the failed
  // cycle reads as it began.
  SECDR_ACCESSOR_INLINE void setcar(Exp* target, Exp* value) {
    if (!ispair(target)) [[unlikely]]
      failed(Failure::setcar_of_atom);
    machine_.replaced_ = {target, target->car};
    machine_.store_.setcar(target, value);
  }
  SECDR_ALWAYS_INLINE void stored() { machine_.replaced_.pair = nullptr; }

  Exp*& slot(int number) { return machine_.slot(number); }
  Exp* slot(int number) const { return machine_.slot(number); }
  Exp* nil() const { return nil_; }
  // nonnil is read where it stands: a host register is worth more to the
  // registers than to the true value of the tests and "$upd".
  Exp* truth(bool holds) const { return holds ? machine_.nonnil : nil_; }

  // Stores the registers and the free-chain top where the collector, the
  // printer and the run flow read them, with slots 1 and 6 as the steps
  // have left them.
  // Before the policy's calls, for a policy whose observers read the store
  // (kShowsTheStore); nothing in the other cycles.
  SECDR_ALWAYS_INLINE void show_store() {
    if constexpr (Policy::kShowsTheStore) machine_.store_.freeptr = freeptr_;
  }
  SECDR_ALWAYS_INLINE void write_back() {
    settle_left_slots();
    machine_.last_op_ = cmd_;
    machine_.S = S;
    machine_.E = E;
    machine_.C = C;
    machine_.D = D;
    machine_.store_.freeptr = freeptr_;
    if constexpr (Policy::kCountsDown) policy_.budget() = left_;
  }

  // Slots 1 and 6 as "$upd" leaves them stay set until the next instruction
  // that writes the slot, which clears it when it is done. Instead of a
  // store of nil in each such instruction, "$upd" notes how many of them
  // had run (the counters count each one before it runs), and whoever needs
  // the slots (a collection, the end of the run) clears the ones that such
  // an instruction has written since.
  static constexpr Opcode kSlot1Users[] = {
      Opcode::ADD, Opcode::SUB, Opcode::MUL, Opcode::DIV,
      Opcode::EQ,  Opcode::LT,  Opcode::LD,  Opcode::LDC,
      Opcode::SEL, Opcode::RTN, Opcode::UPD};
  static constexpr Opcode kSlot6Users[] = {Opcode::CAR, Opcode::CDR,
                                           Opcode::UPD};
  template <std::size_t N>
  SECDR_ALWAYS_INLINE std::uint64_t runs_of(const Opcode (&ops)[N]) const {
    std::uint64_t n = 0;
    for (Opcode op : ops) n += cycles_[static_cast<std::size_t>(op)];
    return n;
  }
  SECDR_ALWAYS_INLINE void note_left_slots() {
    machine_.slot1_users_ = runs_of(kSlot1Users);
    machine_.slot6_users_ = runs_of(kSlot6Users);
  }
  SECDR_ALWAYS_INLINE void settle_left_slots() {
    if (runs_of(kSlot1Users) != machine_.slot1_users_) slot(1) = nil_;
    if (runs_of(kSlot6Users) != machine_.slot6_users_) slot(6) = nil_;
  }

  // A slot as the steps have set it at an allocation point. The slots are
  // read only by a collection, so an instruction names its slots at each
  // allocation instead of storing them, and they are written only when that
  // allocation collects: the collector sees them exactly as the steps leave
  // them there. Between instructions every slot holds nil but those that
  // "$lde", "$ap0" and "$upd" leave set (13, 14, 1 and 6), which those
  // store for real, so after the collection the named slots go back to nil.
  struct Parked {
    int number;
    Exp* cell;
  };

  SECDR_ALWAYS_INLINE void refill(Failure out_of_memory,
                                  std::initializer_list<Parked> parked) {
    write_back();
    for (const Parked& p : parked) {
      if (p.number > 0) {
        slot(p.number) = p.cell;
      } else {
        keep_register(p.number, p.cell);
      }
    }
    if constexpr (kKind == MachineKind::roomy) {
      freeptr_ = machine_.refill_freeing(out_of_memory, cmd_);
    } else {
      freeptr_ = machine_.refill(out_of_memory, cmd_);
    }
    for (const Parked& p : parked)
      if (p.number > 0) slot(p.number) = nil_;
    if (machine_.refill_collected_) policy_.collected();
  }
  // A cell from the free chain, collecting first when it is empty. basecell
  // is the one cell whose downlink is null, so the chain is empty when its
  // top cell has none: the test reads the link that the pop loads anyway,
  // and needs no host register for basecell.
  template <class... Slots>
  SECDR_ALWAYS_INLINE Exp* take_cell(Failure out_of_memory, Slots... parked) {
    if (freeptr_->downlink == nullptr) [[unlikely]]
      refill(out_of_memory, {parked...});
    return pop_free(freeptr_);
  }
  template <class... Slots>
  SECDR_ALWAYS_INLINE Exp* conspair(Exp* first, Exp* second, Slots... parked) {
    Exp* const x = take_cell(Failure::conspair_out_of_cells, parked...);
    x->car = first;
    x->cdr = second;
    return x;
  }
  template <class... Slots>
  SECDR_ALWAYS_INLINE Exp* consnumber(std::int32_t v, Slots... parked) {
    Exp* const x = take_cell(Failure::consnumber_out_of_cells, parked...);
    setatom(x, ExpType::number, v);
    return x;
  }

  // The list, arithmetic and test instructions (list_instructions.h). The
  // instructions that share a rule are one template on their opcode.
  SECDR_ALWAYS_INLINE void exec_car();
  SECDR_ALWAYS_INLINE void exec_cdr();
  template <Opcode op>
  SECDR_ALWAYS_INLINE void exec_cxr();
  SECDR_ALWAYS_INLINE void exec_cons();
  template <Opcode op>
  SECDR_ALWAYS_INLINE void exec_arithmetic();
  template <Opcode op>
  SECDR_ALWAYS_INLINE void exec_compare();
  template <Opcode op>
  SECDR_ALWAYS_INLINE void exec_typetest();
  template <Opcode op>
  SECDR_ALWAYS_INLINE Exp* do_arithmetic(Exp* x, Exp* y);

  // The control instructions (control_instructions.h).
  SECDR_ALWAYS_INLINE void exec_ld();
  SECDR_ALWAYS_INLINE void exec_ldc();
  SECDR_ALWAYS_INLINE void exec_ldf();
  SECDR_ALWAYS_INLINE void exec_lde();
  SECDR_ALWAYS_INLINE void exec_ap();
  SECDR_ALWAYS_INLINE void exec_rtn();
  SECDR_ALWAYS_INLINE void exec_dum();
  SECDR_ALWAYS_INLINE void exec_rap();
  SECDR_ALWAYS_INLINE void exec_sel();
  SECDR_ALWAYS_INLINE void exec_join();
  SECDR_ALWAYS_INLINE void exec_ap0();
  SECDR_ALWAYS_INLINE void exec_upd();
  SECDR_ALWAYS_INLINE void exec_rplaca();
  SECDR_ALWAYS_INLINE void exec_sor();
  SECDR_ALWAYS_INLINE void exec_non();
  SECDR_ALWAYS_INLINE void exec_bkpt();
  SECDR_ALWAYS_INLINE void exec_stop();
  SECDR_ALWAYS_INLINE bool continuation_returns();
  template <class... Slots>
  SECDR_ALWAYS_INLINE void push_call_entry(Exp* stack, Exp* environment,
                                           Slots... parked);

  Exp* S;
  Exp* E;
  Exp* C;
  Exp* D;
  // R stays in the Machine: only "$sor" and "$non" use it, and a host
  // register is worth more to the registers that every instruction uses.
  Exp*& R;
  Machine& machine_;
  Policy& policy_;
  Exp* freeptr_;
  Exp* const nil_;
  std::uint64_t* const cycles_;
  // The opcode of the instruction being executed; before the first fetch,
  // the one the last slice of the run ended after (Machine::last_op_), for
  // the failure of that fetch.
  std::uint8_t cmd_;
  // Its sign, as the fetch found it (null for the "$non" of a resume).
  Exp* fetched_ = nullptr;
  // The budget left, for a policy that counts down (Policy::kCountsDown).
  std::uint64_t left_ = 0;
};

}  // namespace secdr
