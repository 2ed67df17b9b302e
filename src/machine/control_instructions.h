// The 17 control instructions: loads, closures and recipes, calls and
// returns, recursive environments, branches, in-place updates, choice
// points and the two ways the machine stops. Included by the cycle only,
// which inlines them into its dispatch.
#pragma once

#include "machine/evaluator.h"
#include "platform/streams.h"

namespace secdr {

// "$ld": C = ((i . j) . c); pushes element j of frame i of E.
template <class Policy>
inline void Evaluator<Policy>::exec_ld() {
  Exp* const position = car(C);
  Exp* const rest = cdr(C);
  slot(7) = position;                  // 1.
  Exp* const x = locate(position, E);  // 2.
  slot(1) = x;
  S = conspair(x, S);         // 3.
  C = rest;                   // 4.
  slot(7) = slot(1) = nil();  // 5.
}

// "$ldc": C = (k . c); pushes the constant itself, not a copy.
template <class Policy>
inline void Evaluator<Policy>::exec_ldc() {
  Exp* const k = car(C);
  Exp* const rest = cdr(C);
  slot(1) = k;         // 1.
  S = conspair(k, S);  // 2.
  C = rest;            // 3.
  slot(1) = nil();     // 4.
}

// "$ldf": C = (f . c); pushes the closure (f . E).
template <class Policy>
inline void Evaluator<Policy>::exec_ldf() {
  Exp* const f = car(C);
  Exp* const rest = cdr(C);
  slot(8) = f;                          // 1.
  Exp* const closure = conspair(f, E);  // 2.
  slot(Machine::kPartial) = closure;
  S = conspair(closure, S);                   // 3.
  C = rest;                                   // 4.
  slot(8) = slot(Machine::kPartial) = nil();  // 5.
}

// "$lde": C = (f . c); pushes the recipe (nil f . E).
template <class Policy>
inline void Evaluator<Policy>::exec_lde() {
  Exp* const f = car(C);
  Exp* const rest = cdr(C);
  Exp* const q = conspair(f, E);  // 1.
  slot(Machine::kPartial) = q;
  Exp* const r = conspair(nil(), q);  // 2.
  slot(13) = r;                       // 3.
  S = conspair(r, S);                 // 4.
  C = rest;                           // 5.
  // Slot 13 is left set: the new recipe stays a root until the next
  // instruction that writes the slot.
  slot(Machine::kPartial) = nil();
}

// Pushes a call entry (stack environment C) on D, one cell at a time.
template <class Policy>
inline void Evaluator<Policy>::push_call_entry(Exp* stack, Exp* environment) {
  D = conspair(C, D);
  D = conspair(environment, D);
  D = conspair(stack, D);
}

// "$ap": S = ((f . e) v . s) calls f with the frame v in front of e.
template <class Policy>
inline void Evaluator<Policy>::exec_ap() {
  Exp* const closure = car(S);
  Exp* const f = car(closure);
  Exp* const e = cdr(closure);
  Exp* const v = car(cdr(S));
  Exp* const s = cdr(cdr(S));
  slot(8) = f;  // 1.
  slot(10) = e;
  slot(11) = v;
  S = s;                                  // 2.
  push_call_entry(S, E);                  // 3.
  S = nil();                              // 4.
  E = conspair(v, e);                     // 5.
  C = f;                                  // 6.
  slot(8) = slot(10) = slot(11) = nil();  // 7.
}

// "$rtn": S = (x . s0), D = (s e c . d) returns x to the caller.
template <class Policy>
inline void Evaluator<Policy>::exec_rtn() {
  Exp* const x = car(S);
  slot(1) = x;              // 1.
  S = conspair(x, car(D));  // 2.
  // A D too short fails here, after the allocation, as the steps order it.
  E = car(cdr(D));  // 3.
  C = car(cdr(cdr(D)));
  D = cdr(cdr(cdr(D)));
  slot(1) = nil();  // 4.
}

// "$dum": a placeholder frame for "$rap" to fill.
template <class Policy>
inline void Evaluator<Policy>::exec_dum() {
  E = conspair(machine_.omega, E);
}

// "$rap": like "$ap", but the frame v replaces the car of the closure's
// environment, which makes the closures in v mutually recursive.
template <class Policy>
inline void Evaluator<Policy>::exec_rap() {
  Exp* const closure = car(S);
  Exp* const f = car(closure);
  Exp* const e = cdr(closure);
  Exp* const v = car(cdr(S));
  Exp* const s = cdr(cdr(S));
  slot(8) = f;  // 1.
  slot(10) = e;
  slot(11) = v;
  machine_.store_.setcar(e, v);  // 2.
  D = conspair(C, D);            // 3.
  // E is checked here, after the store and the first cell, as the steps
  // order it.
  D = conspair(cdr(E), D);
  D = conspair(s, D);
  S = nil();                              // 4.
  C = f;                                  // 5.
  slot(8) = slot(10) = slot(11) = nil();  // 6.
}

// "$sel": S = (x . s), C = (t u . c) runs t, or u when x is nil.
template <class Policy>
inline void Evaluator<Policy>::exec_sel() {
  Exp* const x = car(S);
  slot(1) = x;                                           // 1.
  Exp* const branch = isnada(x) ? car(cdr(C)) : car(C);  // 2.
  Exp* const c = cdr(cdr(C));
  slot(12) = branch;
  S = cdr(S);                  // 3.
  D = conspair(c, D);          // 4.
  C = branch;                  // 5.
  slot(1) = slot(12) = nil();  // 6.
}

// "$join": continues with the control list saved on D.
template <class Policy>
inline void Evaluator<Policy>::exec_join() {
  C = car(D);
  D = cdr(D);
}

// "$ap0": S = (r . s) forces the recipe r, or pushes its value when the
// recipe has been evaluated.
template <class Policy>
inline void Evaluator<Policy>::exec_ap0() {
  Exp* const r = car(S);
  Exp* const head = car(r);
  Exp* const rest = cdr(r);
  Exp* const s = cdr(S);
  slot(13) = r;  // 1.
  slot(14) = head;
  if (isnada(head)) {  // 2.
    push_call_entry(S, E);
    S = nil();
    // The recipe's shape is checked here, after the call entry is made, as
    // the steps order it.
    E = cdr(rest);
    C = car(rest);
  } else {  // 3.
    S = conspair(rest, s);
  }
  // Slots 13 and 14 are left set; they stay roots until next written.
}

// "$upd": S = (x . s0), D = (w e c . d) stores the evaluated value in place
// of the recipe on the saved stack w and returns x.
template <class Policy>
inline void Evaluator<Policy>::exec_upd() {
  Exp* const x = car(S);
  Exp* const w = car(D);
  slot(1) = x;                          // 1.
  slot(6) = w;                          // 2.
  Exp* const n = conspair(nonnil_, x);  // 3.
  machine_.store_.setcar(w, n);         // 4.
  S = conspair(x, cdr(w));              // 5.
  // The rest of D is checked here, after both cells, as the steps order it.
  E = car(cdr(D));  // 6.
  C = car(cdr(cdr(D)));
  D = cdr(cdr(cdr(D)));
  // Slots 1 and 6 are left set; they stay roots until next written.
}

// "$rplaca": S = (a b . s); the car of a becomes b, S keeps its depth.
template <class Policy>
inline void Evaluator<Policy>::exec_rplaca() {
  Exp* const a = car(S);
  Exp* const rest = cdr(S);
  Exp* const b = car(rest);
  slot(4) = a;  // 1.
  slot(5) = b;
  machine_.store_.setcar(a, b);  // 2.
  S = conspair(a, rest);         // 3.
  slot(4) = slot(5) = nil();     // 4.
}

// "$sor": C = (c1 c2 . c) runs c1 and leaves a choice point for c2.
template <class Policy>
inline void Evaluator<Policy>::exec_sor() {
  Exp* const c1 = car(C);
  Exp* const c2 = car(cdr(C));
  Exp* const c = cdr(cdr(C));
  slot(8) = c1;  // 1.
  slot(9) = c2;
  C = c;               // 2.
  D = conspair(C, D);  // 3.
  R = conspair(D, R);  // 4.
  R = conspair(c2, R);
  R = conspair(E, R);
  R = conspair(S, R);
  C = c1;                     // 5.
  slot(8) = slot(9) = nil();  // 6.
}

// "$non": resumes the most recent choice point, or stops when none is left.
template <class Policy>
inline void Evaluator<Policy>::exec_non() {
  if (isnada(R)) {
    machine_.terminal_non();
    cmd_ = static_cast<std::uint8_t>(Opcode::STOP);
    return;
  }
  S = car(R);
  E = car(cdr(R));
  C = car(cdr(cdr(R)));
  D = car(cdr(cdr(cdr(R))));
  R = cdr(cdr(cdr(cdr(R))));
  policy_.backtracked(registers());
}

// "$bkpt": stops with the two top elements of S, which the caller prints
// before it ends the program. The steps run off the cycle, on the registers
// written back.
template <class Policy>
inline void Evaluator<Policy>::exec_bkpt() {
  write_back();
  machine_.breakpoint();
  cmd_ = static_cast<std::uint8_t>(Opcode::STOP);
}

template <class Policy>
inline void Evaluator<Policy>::exec_stop() {
  streams().console().write("[eval] _STOP reached.\n");
}

}  // namespace secdr
