// The trace at the level of calls (call_trace.h).
#include "host/call_trace.h"

#include <unordered_set>

#include "cells/exp.h"
#include "host/code_places.h"
#include "host/short_printer.h"
#include "instructions/opcode.h"
#include "platform/text_sink.h"
#include "positions/source_map.h"

namespace secdr {

namespace {

// Arguments written of one call; more are written "...".
constexpr int kMostArguments = 8;
// Cells of D looked at after a backtrack: D may have been made cyclic.
constexpr std::size_t kMostDumpCells = std::size_t{1} << 20;

const Exp* car_of(const Exp* x) { return static_cast<const Exp*>(x->car); }
const Exp* cdr_of(const Exp* x) { return static_cast<const Exp*>(x->cdr); }

// "(NAME ARGUMENT...)", a procedure that no definition names written as
// its value is, "#<procedure>". Out of line: GCC 12 misreports the
// appending at -O2 when it is inlined.
[[gnu::noinline]] std::string call_text(const NameTable& names,
                                        std::string_view shown,
                                        const Exp* arguments) {
  std::string line(1, '(');
  line += shown.empty() ? std::string_view("#<procedure>") : shown;
  int k = 0;
  const Exp* a = arguments;
  for (; ispair(a) && k < kMostArguments; a = cdr_of(a), ++k) {
    line += ' ';
    printshort(line, names, car_of(a), ShortLimits{.lisp = true});
  }
  if (ispair(a)) line += " ...";
  line += ')';
  return line;
}

}  // namespace

void CallTrace::follow(const CodePlaces* places) {
  places_ = places;
  open_.clear();
  pending_ = Pending{};
  choices_.clear();
  after_choice_ = false;
}

std::size_t CallTrace::shown_depth() const {
  if (open_.empty()) return 0;
  return open_.back().depth + (open_.back().shown ? 1 : 0);
}

void CallTrace::write(std::size_t depth, std::string_view text) {
  out_.write(";; ");
  for (std::size_t k = 0; k < depth && k < kDeepest; ++k) out_.write("|  ");
  if (depth > kDeepest) {
    out_.write('[');
    out_.write(std::to_string(depth));
    out_.write("] ");
  }
  out_.write(text);
  out_.write('\n');
}

// A "$ap" or "$rap" as it begins: S = ((f . e) v . s) calls the code f with
// the arguments v.
void CallTrace::start_call(const Registers& registers, bool written) {
  const Exp* s = registers.S;
  if (!ispair(s) || !ispair(car_of(s)) || !ispair(cdr_of(s))) return;
  const Exp* code = car_of(car_of(s));
  const std::string_view name = places_->procedure(code);
  pending_ = Pending{};
  pending_.waiting = true;
  // No procedure of the program (a recipe's code), or no call of it.
  if (name.empty() || !written) return;
  pending_.shown = true;
  pending_.line = call_text(names_, shown_(name), car_of(cdr_of(s)));
}

void CallTrace::instruction(std::uint64_t, const Exp* instruction,
                            const Registers& registers) {
  if (places_ == nullptr) return;
  if (pending_.waiting) {
    // The callee's first instruction: D's top is the entry the call
    // returns through. The same entry as the innermost open call's is a
    // tail call, which stands in for that call at its depth.
    // A tail call of no procedure of the program leaves the call it stands
    // in for open, to return the value it returns.
    pending_.waiting = false;
    const bool tail = !open_.empty() && open_.back().entry == registers.D;
    if (tail && pending_.shown) open_.pop_back();
    if (!tail || pending_.shown) {
      const std::size_t depth = shown_depth();
      if (pending_.shown) write(depth, pending_.line);
      open_.push_back({registers.D, pending_.shown, depth});
    }
  }
  if (after_choice_) {
    choices_.push_back({registers.R, open_});
    after_choice_ = false;
  }
  if (!issign(instruction)) return;
  const auto op =
      static_cast<Opcode>(static_cast<std::uint8_t>(payload(instruction)));
  if (op == Opcode::SOR) {
    after_choice_ = true;
  } else if (op == Opcode::AP || op == Opcode::RAP) {
    // A call the program wrote, not one the compiler made for a frame of
    // its own (a let's), is shown.
    const SourcePlace* place = places_->at(instruction);
    start_call(registers, place != nullptr && place->call);
  } else if (op == Opcode::RTN) {
    // S = (x . s): x is the value of every call that returns through D's
    // top entry.
    const Exp* value = ispair(registers.S) ? car_of(registers.S) : nullptr;
    while (!open_.empty() && open_.back().entry == registers.D) {
      const Open returned = open_.back();
      open_.pop_back();
      if (returned.shown && value != nullptr)
        write(returned.depth,
              printshort(names_, value, ShortLimits{.lisp = true}));
    }
  }
}

void CallTrace::backtrack(const Registers& registers) {
  pending_ = Pending{};
  after_choice_ = false;
  // "$non" took the four cells of the choice point off R: the one whose
  // rest is the restored R is the one taken.
  while (!choices_.empty()) {
    Choice choice = std::move(choices_.back());
    choices_.pop_back();
    const Exp* rest = choice.r;
    for (int k = 0; k < 4 && ispair(rest); ++k) rest = cdr_of(rest);
    if (rest == registers.R) {
      open_ = std::move(choice.open);
      return;
    }
  }
  // A choice point this trace did not see made: the calls whose entries
  // the restored D still holds stay open.
  std::unordered_set<const Exp*> held;
  std::size_t steps = 0;
  for (const Exp* d = registers.D; ispair(d) && steps < kMostDumpCells;
       d = cdr_of(d), ++steps)
    held.insert(d);
  held.insert(registers.D);
  while (!open_.empty() && !held.contains(open_.back().entry)) open_.pop_back();
}

}  // namespace secdr
