// The 17 control instructions: loads, closures and recipes, calls and
// returns, recursive environments, branches, in-place updates, choice
// points and the two ways the machine stops. Included by the cycle only,
// which inlines them into its dispatch.
#pragma once

#include "machine/evaluator.h"
#include "platform/streams.h"

namespace secdr {

// "$ld": C = ((i . j) . c); pushes element j of frame i of E.
template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::exec_ld() {
  Exp* const position = car(C);
  Exp* const rest = cdr(C);
  // 1. slot 7 := position
  Exp* const x = locate(position, E, *this);              // 2. slot 1 := x
  S = conspair(x, S, Parked{7, position}, Parked{1, x});  // 3.
  C = rest;                                               // 4.
  // 5. slots 7 and 1 := nil (slot 7 holds nil between instructions; slot 1
  // as settle_left_slots says)
}

// "$ldc": C = (k . c); pushes the constant itself, not a copy.
template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::exec_ldc() {
  Exp* const k = car(C);
  Exp* const rest = cdr(C);
  // 1. slot 1 := k
  S = conspair(k, S, Parked{1, k});  // 2.
  C = rest;                          // 3.
  // 4. slot 1 := nil (settle_left_slots)
}

// "$ldf": C = (f . c); pushes the closure (f . E).
template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::exec_ldf() {
  Exp* const f = car(C);
  Exp* const rest = cdr(C);
  // 1. slot 8 := f
  Exp* const closure = conspair(f, E, Parked{8, f});  // 2.
  S = conspair(closure, S, Parked{8, f},              // 3.
               Parked{Machine::kPartial, closure});
  C = rest;  // 4.
  // 5. slot 8 and the partial slot := nil
}

// "$lde": C = (f . c); pushes the recipe (nil f . E).
template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::exec_lde() {
  Exp* const f = car(C);
  Exp* const rest = cdr(C);
  Exp* const q = conspair(f, E);                                    // 1.
  Exp* const r = conspair(nil(), q, Parked{Machine::kPartial, q});  // 2.
  // 3. Slot 13 is left set: the new recipe stays a root until the next
  // instruction that writes the slot.
  slot(13) = r;
  S = conspair(r, S);  // 4.
  C = rest;            // 5.
}

// Pushes a call entry (stack environment C) on D, one cell at a time, with
// the instruction's slots.
template <class Policy, MachineKind kKind>
template <class... Slots>
inline void Evaluator<Policy, kKind>::push_call_entry(Exp* stack,
                                                      Exp* environment,
                                                      Slots... parked) {
  D = conspair(C, D, parked...);
  D = conspair(environment, D, parked...);
  D = conspair(stack, D, parked...);
}

// "$ap": S = ((f . e) v . s) calls f with the frame v in front of e.
template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::exec_ap() {
  // S and D change before the allocations, which may fail: each names them
  // as they were.
  Exp* const s0 = S;
  Exp* const d0 = D;
  Exp* const closure = car(S);
  Exp* const f = car(closure);
  Exp* const e = cdr(closure);
  Exp* const v = car(cdr(S));
  Exp* const s = cdr(cdr(S));
  // 1. slot 8 := f, slot 10 := e, slot 11 := v
  const Parked p8{8, f};
  const Parked p10{10, e};
  const Parked p11{11, v};
  const Parked ks{kKeptS, s0};
  const Parked kd{kKeptD, d0};
  S = s;  // 2.
  if constexpr (kKind == MachineKind::roomy) {
    // A call whose continuation only returns: the callee's "$rtn" does what
    // the caller's would, so the call pushes no entry. The join entries
    // that the continuation's "$join"s would pop are popped now. The code
    // after the call is kept where a failed fetch of the callee finds it
    // (Machine::failed_call()), as D does not hold it.
    machine_.call_rest_ = C;
    if (continuation_returns()) {
      S = nil();
      E = conspair(v, e, p8, p10, p11, ks, kd);
      C = f;
      return;
    }
  }
  push_call_entry(S, E, p8, p10, p11, ks, kd);  // 3.
  S = nil();                                    // 4.
  E = conspair(v, e, p8, p10, p11, ks, kd);     // 5.
  C = f;                                        // 6.
  // 7. slots 8, 10 and 11 := nil
}

// Whether the control list C, with the join entries on D, only returns: it
// begins with "$rtn", or with "$join" and the control that the join entry
// on top of D saved only returns, and so on. When it does, D is left below
// the join entries that those "$join"s would pop. The walk only looks: a
// shape that "$join" or "$rtn" would fail on is no return, so the call
// goes on as the exact machine's does and fails where that one fails. A
// chain longer than any a compiler makes is taken as no return too, so the
// walk ends on cyclic code.
template <class Policy, MachineKind kKind>
inline bool Evaluator<Policy, kKind>::continuation_returns() {
  constexpr int kLongestChain = 64;
  constexpr auto kRtn = static_cast<std::uint32_t>(Opcode::RTN);
  constexpr auto kJoin = static_cast<std::uint32_t>(Opcode::JOIN);
  // Each control list is judged by the payload word of its first cell, read
  // as it stands, before that cell's kind: most calls are followed by
  // neither sign, and one load rules both out. Every cell has the word, and
  // no reference has the low bits of either opcode, so a pair never passes
  // for one.
  static_assert((kRtn & 3) != 0 && (kJoin & 3) != 0);
  Exp* c = C;
  Exp* d = D;
  if (!ispair(c)) return false;
  Exp* instruction = c->car;
  auto word = static_cast<std::uint32_t>(payload(instruction));
  for (int joins = 0;;) {
    if (word == kRtn) {
      if (!issign(instruction)) return false;
      D = d;
      return true;
    }
    if (word != kJoin || !issign(instruction) || !ispair(d)) return false;
    if (++joins > kLongestChain) return false;
    c = d->car;
    d = d->cdr;
    if (!ispair(c)) return false;
    instruction = c->car;
    word = static_cast<std::uint32_t>(payload(instruction));
  }
}

// "$rtn": S = (x . s0), D = (s e c . d) returns x to the caller.
template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::exec_rtn() {
  Exp* const x = car(S);
  // 1. slot 1 := x
  Exp* const s =
      conspair(x, car(D), Parked{1, x}, Parked{kKeptSign, fetched_});  // 2.
  // A D too short fails here, after the allocation, as the steps order it.
  // The registers change once nothing can fail.
  Exp* const e = car(cdr(D));  // 3.
  Exp* const c = car(cdr(cdr(D)));
  D = cdr(cdr(cdr(D)));
  S = s;
  E = e;
  C = c;
  // 4. slot 1 := nil (settle_left_slots)
}

// "$dum": a placeholder frame for "$rap" to fill.
template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::exec_dum() {
  E = conspair(machine_.omega, E);
}

// "$rap": like "$ap", but the frame v replaces the car of the closure's
// environment, which makes the closures in v mutually recursive.
template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::exec_rap() {
  keep_early<Opcode::RAP>();
  Exp* const closure = car(S);
  Exp* const f = car(closure);
  Exp* const e = cdr(closure);
  Exp* const v = car(cdr(S));
  Exp* const s = cdr(cdr(S));
  // 1. slot 8 := f, slot 10 := e, slot 11 := v
  const Parked p8{8, f};
  const Parked p10{10, e};
  const Parked p11{11, v};
  setcar(e, v);                      // 2.
  D = conspair(C, D, p8, p10, p11);  // 3.
  // E is checked here, after the store and the first cell, as the steps
  // order it.
  D = conspair(cdr(E), D, p8, p10, p11);
  D = conspair(s, D, p8, p10, p11);
  S = nil();  // 4.
  C = f;      // 5.
  stored();
  // 6. slots 8, 10 and 11 := nil
}

// "$sel": S = (x . s), C = (t u . c) runs t, or u when x is nil.
template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::exec_sel() {
  Exp* const s0 = S;
  Exp* const x = car(S);
  // 1. slot 1 := x
  Exp* const branch = isnada(x) ? car(cdr(C)) : car(C);  // 2. slot 12
  Exp* const c = cdr(cdr(C));
  S = cdr(S);  // 3.
  D = conspair(c, D, Parked{1, x}, Parked{12, branch}, Parked{kKeptS, s0});
  C = branch;  // 5.
  // 6. slots 1 and 12 := nil (slot 1 as settle_left_slots says)
}

// "$join": continues with the control list saved on D.
template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::exec_join() {
  C = car(D);
  D = cdr(D);
}

// "$ap0": S = (r . s) forces the recipe r, or pushes its value when the
// recipe has been evaluated.
template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::exec_ap0() {
  keep_early<Opcode::AP0>();
  Exp* const r = car(S);
  Exp* const head = car(r);
  Exp* const rest = cdr(r);
  Exp* const s = cdr(S);
  slot(13) = r;  // 1.
  slot(14) = head;
  if (isnada(head)) {  // 2.
    push_call_entry(S, E);
    // The recipe's shape is checked here, after the call entry is made, as
    // the steps order it; S changes once nothing can fail.
    E = cdr(rest);
    C = car(rest);
    S = nil();
  } else {  // 3.
    S = conspair(rest, s);
  }
  // Slots 13 and 14 are left set; they stay roots until next written.
}

// "$upd": S = (x . s0), D = (w e c . d) stores the evaluated value in place
// of the recipe on the saved stack w and returns x.
template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::exec_upd() {
  Exp* const x = car(S);
  Exp* const w = car(D);
  slot(1) = x;  // 1.
  slot(6) = w;  // 2.
  note_left_slots();
  const Parked sign{kKeptSign, fetched_};
  Exp* const n = conspair(machine_.nonnil, x, sign);  // 3.
  setcar(w, n);                                       // 4.
  Exp* const s = conspair(x, cdr(w), sign);           // 5.
  // The rest of D is checked here, after both cells, as the steps order it;
  // the registers change once nothing can fail.
  Exp* const e = car(cdr(D));  // 6.
  Exp* const c = car(cdr(cdr(D)));
  D = cdr(cdr(cdr(D)));
  S = s;
  E = e;
  C = c;
  stored();
  // Slots 1 and 6 are left set; they stay roots until next written.
}

// "$rplaca": S = (a b . s); the car of a becomes b, S keeps its depth.
template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::exec_rplaca() {
  Exp* const a = car(S);
  Exp* const rest = cdr(S);
  Exp* const b = car(rest);
  // 1. slot 4 := a, slot 5 := b
  setcar(a, b);                                       // 2.
  S = conspair(a, rest, Parked{4, a}, Parked{5, b});  // 3.
  stored();
  // 4. slots 4 and 5 := nil
}

// "$sor": C = (c1 c2 . c) runs c1 and leaves a choice point for c2.
template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::exec_sor() {
  Exp* const c1 = car(C);
  Exp* const c2 = car(cdr(C));
  Exp* const c = cdr(cdr(C));
  // 1. slot 8 := c1, slot 9 := c2
  const Parked p8{8, c1};
  const Parked p9{9, c2};
  // C and D change before the allocations, which may fail: each names them
  // as they were.
  const Parked kc{kKeptC, C};
  const Parked kd{kKeptD, D};
  C = c;                               // 2.
  D = conspair(C, D, p8, p9, kc, kd);  // 3.
  R = conspair(D, R, p8, p9, kc, kd);  // 4.
  R = conspair(c2, R, p8, p9, kc, kd);
  R = conspair(E, R, p8, p9, kc, kd);
  R = conspair(S, R, p8, p9, kc, kd);
  C = c1;  // 5.
  // 6. slots 8 and 9 := nil
  if (machine_.path_ != nullptr) [[unlikely]] {
    // A choice on a path the run follows: the choice point just made is
    // taken off again, and the path names the alternative.
    const int bit = machine_.take_choice(C);
    if (bit < 0) {
      cmd_ = static_cast<std::uint8_t>(Opcode::STOP);
      return;
    }
    if (bit != 0) C = c2;
  }
}

// "$non": resumes the most recent choice point, or stops when none is left.
template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::exec_non() {
  if (isnada(R)) {
    machine_.terminal_non();
    cmd_ = static_cast<std::uint8_t>(Opcode::STOP);
    return;
  }
  // The registers change once nothing can fail.
  Exp* const s = car(R);
  Exp* const e = car(cdr(R));
  Exp* const c = car(cdr(cdr(R)));
  D = car(cdr(cdr(cdr(R))));
  S = s;
  E = e;
  C = c;
  R = cdr(cdr(cdr(cdr(R))));
  show_store();
  policy_.backtracked(registers());
}

// "$bkpt": stops with the two top elements of S, which the caller prints
// before it ends the program. The steps run off the cycle, on the registers
// written back.
template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::exec_bkpt() {
  write_back();
  machine_.breakpoint();
  cmd_ = static_cast<std::uint8_t>(Opcode::STOP);
}

template <class Policy, MachineKind kKind>
inline void Evaluator<Policy, kKind>::exec_stop() {
  streams().console().write("[eval] _STOP reached.\n");
}

}  // namespace secdr
