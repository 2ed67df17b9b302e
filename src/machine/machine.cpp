// The Machine's own members off the cycle: loading the registers, the start
// of a run, the roots it hands the collector, the two ends of a run other
// than "$stop", structural equality and the order of names, and the cycle's
// two slow paths, a collection when the free chain is empty and the failure
// of a fetch. The slow paths live
// apart from the cycle so that the compiler neither copies them into it nor
// changes what their calls pass: the fetch tests the kind of the cell in
// memory because its failure takes the cell.
#include "machine/machine.h"

#include <string>

#include "cells/failure.h"
#include "cells/name_table.h"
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
  // Nothing of an earlier run comes before the first fetch.
  last_op_ = 0;
  call_rest_ = nullptr;
}

void Machine::start() {
  omega = makesymbol(store_, names_, "_omega");
  nonnil = makesymbol(store_, names_, "_non_nil");
  for (int k = 1; k <= kSlots; ++k) slot(k) = store_.nil;
}

Exp* Machine::refill(Failure out_of_memory, std::uint8_t instruction) {
  keep_call_top(instruction);
  refill_collected_ = !store_.link_more();
  if (!refill_collected_) return store_.freeptr;
  store_.collectgarbage(*this);
  if (!store_.has_free_cell()) fail_out_of_cells(out_of_memory, instruction);
  return store_.freeptr;
}

Exp* Machine::refill_freeing(Failure out_of_memory, std::uint8_t instruction) {
  keep_call_top(instruction);
  // After a collection the pool is swept a part at a time.
  refill_collected_ = !store_.link_more() && !store_.sweep_more();
  if (!refill_collected_) return store_.freeptr;
  store_.collect_unreachable(*this);
  if (!store_.has_free_cell()) fail_out_of_cells(out_of_memory, instruction);
  return store_.freeptr;
}

// "$ap" takes the closure and the frame off S before it allocates the call
// entry and the frame, so a collection in its middle may free the two pairs
// of S and the closure's pair, and an allocation after it take them. The
// first allocation of each "$ap" that reaches this slow path keeps where
// they are and what they hold, while nothing has freed them yet.
void Machine::keep_call_top(std::uint8_t instruction) {
  if (static_cast<Opcode>(instruction) != Opcode::AP) return;
  const std::uint64_t cycle = counters_.total();
  if (call_top_.cycle == cycle) return;
  call_top_ = {};
  call_top_.cycle = cycle;
  Exp* const s = failed_cycle_.S;  // kept by the "$ap" as it began
  if (!ispair(s) || !ispair(s->car) || !ispair(s->cdr)) return;
  call_top_.pairs = {s, s->car, s->cdr};
  for (std::size_t k = 0; k < call_top_.pairs.size(); ++k) {
    call_top_.car[k] = call_top_.pairs[k]->car;
    call_top_.cdr[k] = call_top_.pairs[k]->cdr;
  }
}

// A failure for want of cells: the registers kept as the cycle found them,
// and the three pairs of a "$ap" that its collections may have given to
// other cells written back as they were, so that the state it failed in
// reads as it was. Nothing runs on the pool after the failure.
void Machine::fail_out_of_cells(Failure kind, std::uint8_t instruction) {
  keep_cycle(instruction, S, E, C, D, true);
  if (static_cast<Opcode>(instruction) == Opcode::AP &&
      call_top_.cycle == counters_.total() && call_top_.pairs[0] != nullptr) {
    for (std::size_t k = 0; k < call_top_.pairs.size(); ++k) {
      call_top_.pairs[k]->car = call_top_.car[k];
      call_top_.pairs[k]->cdr = call_top_.cdr[k];
    }
  }
  fail(kind, 0, instruction);
}

void Machine::terminal_non() {
  streams().console().write("[eval] terminal _NON implies _STOP.\n");
  stopped_ = Stop::no_choice;
}

int Machine::take_choice(Exp* first) {
  ChoicePath& path = *path_;
  if (path.consumed()) {
    if (path.track_past) {
      if (!path.past(R)) R = cdr(cdr(cdr(cdr(R))));
      return 0;
    }
    path.stopped_at_choice = true;
    return -1;
  }
  if (path.taken >= path.watch) path.watched(R, first);
  R = cdr(cdr(cdr(cdr(R))));
  if (path.end_here) {
    path.stopped_at_choice = true;
    return -1;
  }
  const int bit = path.bits[path.taken] == '1' ? 1 : 0;
  ++path.taken;
  if (path.consumed()) {
    path.cycles_taken = counters_.total();
    if (!path.stop_past && !path.track_past) path_ = nullptr;
  }
  return bit;
}

void Machine::breakpoint() {
  Console& console = streams().console();  // 1.
  console.write(kBreakpointLine);
  console.write('\n');
  // 2., failing as "$bkpt" when S holds fewer than two values.
  const auto op = static_cast<std::uint8_t>(Opcode::BKPT);
  failed_cycle_ = {S, E, C, D, R};
  failed_sign_ = nullptr;
  failed_call_ = {};
  if (!ispair(S)) fail(Failure::car_of_atom, static_cast<int>(exptype(S)), op);
  slot(4) = S->car;
  if (!ispair(S->cdr))
    fail(Failure::car_of_atom, static_cast<int>(exptype(S->cdr)), op);
  slot(5) = S->cdr->car;
  stopped_ = Stop::breakpoint;
}

bool Machine::isequal_pairs(Exp* x, Exp* y, std::int16_t instruction) {
  // Each entry is an open level: a pair of pairs whose cars are being
  // compared, holding the cdrs still to compare. Tails continue at the same
  // level, so only nesting through cars deepens the walk.
  compare_stack_.clear();
  std::uint64_t work = 0;
  for (;;) {
    if (ispair(x) && ispair(y)) {
      if (++work > equal_work_limit_) return false;
      if (compare_stack_.size() == kMaxEqualDepth) {
        runtime_error(RuntimeError::stack_overflow, instruction);
      }
      compare_stack_.emplace_back(cdr(x), cdr(y));
      x = car(x);
      y = car(y);
      continue;
    }
    if (!same_atom(x, y)) return false;
    for (;;) {
      if (compare_stack_.empty()) return true;
      auto [a, b] = compare_stack_.back();
      compare_stack_.pop_back();
      if (ispair(a) && ispair(b)) {
        if (++work > equal_work_limit_) return false;
        compare_stack_.emplace_back(cdr(a), cdr(b));
        x = car(a);
        y = car(b);
        break;
      }
      if (!same_atom(a, b)) return false;
    }
  }
}

bool Machine::isless_names(const Exp* x, const Exp* y) const {
  const std::string& a = names_.name(index(x));
  const std::string& b = names_.name(index(y));
  // std::string compares chars as unsigned via char_traits<char>::lt.
  return a.compare(b) < 0;
}

void Machine::fail_fetch(Exp* s, Exp* e, Exp* c, Exp* d, std::uint8_t last) {
  S = s;
  E = e;
  C = c;
  D = d;
  failed_cycle_ = {S, E, C, D, R};
  failed_sign_ = nullptr;
  failed_call_ = {};
  // A call went to code that is none: its entry on D, (s e c . d), holds
  // the code after it, but for the roomy machine's "$ap", which may push
  // none.
  const auto op = static_cast<Opcode>(last);
  if (op == Opcode::AP || op == Opcode::AP0 || op == Opcode::RAP) {
    const Exp* rest = nullptr;
    if (op == Opcode::AP && kind_ == MachineKind::roomy) {
      rest = call_rest_;
    } else if (ispair(d) && ispair(d->cdr) && ispair(d->cdr->cdr)) {
      rest = d->cdr->cdr->car;
    }
    failed_call_ = {static_cast<int>(last), rest};
  }
  if (!ispair(c)) fail(Failure::fetch_of_atom, static_cast<int>(exptype(c)));
  fail(Failure::fetch_of_non_sign, static_cast<int>(exptype(c->car)));
}

void Machine::keep_cycle(std::uint8_t op, Exp* s, Exp* e, Exp* c, Exp* d,
                         bool allocating) {
  // The sign that the slow path of the allocation kept is the failing
  // cycle's only when it failed there.
  if (!allocating || (static_cast<Opcode>(op) != Opcode::RTN &&
                      static_cast<Opcode>(op) != Opcode::UPD))
    failed_sign_ = nullptr;
  failed_call_ = {};
  const auto instruction = static_cast<Opcode>(op);
  const auto kept = [instruction, allocating](char reg) {
    return changes_early(instruction, reg) ||
           (allocating && kept_at_allocation(instruction, reg));
  };
  // A store the failing instruction made is taken back.
  if (replaced_.pair != nullptr) {
    replaced_.pair->car = replaced_.car;
    replaced_.pair = nullptr;
  }
  if (!kept('S')) failed_cycle_.S = s;
  failed_cycle_.E = e;
  if (!kept('C')) failed_cycle_.C = c;
  if (!kept('D')) failed_cycle_.D = d;
  failed_cycle_.R = instruction == Opcode::SOR && d != failed_cycle_.D
                        ? choices_before_sor(R, d)
                        : R;
}

void Machine::fail_cycle(std::uint32_t what, Exp* s, Exp* e, Exp* c, Exp* d) {
  const auto op = static_cast<std::uint8_t>(what >> 16);
  keep_cycle(op, s, e, c, d);
  fail(static_cast<Failure>(what & 0xff), static_cast<int>((what >> 8) & 0xff),
       op);
}

void Machine::fail_cell(std::uint32_t what, const Exp* x, Exp* s, Exp* e,
                        Exp* c, Exp* d) {
  fail_cycle(what | (static_cast<std::uint32_t>(exptype(x)) << 8), s, e, c, d);
}

Exp* Machine::choices_before_sor(Exp* r, const Exp* entry) {
  Exp* p = r;
  for (int k = 0; k < 4 && ispair(p); ++k, p = p->cdr)
    if (p->car == entry) return p->cdr;
  return r;
}

Machine::Copy Machine::copy() const {
  Copy c;
  c.state = *this;
  c.call_rest = call_rest_;
  c.last_op = last_op_;
  c.call_top = call_top_;
  c.replaced = replaced_;
  c.slot1_users = slot1_users_;
  c.slot6_users = slot6_users_;
  c.stopped = stopped_;
  c.resuming = resuming_;
  c.refill_collected = refill_collected_;
  c.kind = kind_;
  return c;
}

void Machine::restore(const Copy& c) {
  static_cast<MachineState&>(*this) = c.state;
  call_rest_ = c.call_rest;
  last_op_ = c.last_op;
  call_top_ = c.call_top;
  replaced_ = c.replaced;
  slot1_users_ = c.slot1_users;
  slot6_users_ = c.slot6_users;
  stopped_ = c.stopped;
  resuming_ = c.resuming;
  refill_collected_ = c.refill_collected;
  kind_ = c.kind;
}

}  // namespace secdr
