// The side tables of a loaded code's places, and the report of a failure
// made from them. Everything here reads cells by their kind, never through
// the checked accessors, so that a report cannot fail in its turn.
#include "host/code_places.h"

#include <utility>
#include <vector>

#include "cells/exp.h"
#include "host/short_printer.h"
#include "instructions/opcode.h"
#include "machine/machine.h"
#include "platform/shown_text.h"

namespace secdr {

namespace {

Opcode opcode_of(const Exp* sign) {
  return static_cast<Opcode>(static_cast<std::uint8_t>(payload(sign)));
}

// The element `n` (from 0) of the list `s`, or null.
const Exp* element(const Exp* s, int n) {
  for (; ispair(s); s = s->cdr, --n)
    if (n == 0) return s->car;
  return nullptr;
}

// A value as the words of a report show it: in the Lisp's notation.
std::string shown(const NameTable& names, const Exp* e) {
  ShortLimits limits;
  limits.lisp = true;
  return e == nullptr ? std::string("nothing") : printshort(names, e, limits);
}

// Two instructions come from the same expression: they have one place.
bool same_origin(const SourcePlace& a, const SourcePlace& b) {
  return a.file == b.file && a.line == b.line && a.column == b.column &&
         a.proc == b.proc;
}

// An accessor of a call's check of its count (the instruction of a call
// that is not the call's own $ap, $ap0 or $rap) failed on an atom.
bool count_check_failed(const Halt& halt, const SourcePlace& place) {
  if (!place.call ||
      (halt.kind != Failure::car_of_atom && halt.kind != Failure::cdr_of_atom))
    return false;
  const auto op = static_cast<Opcode>(halt.instruction);
  return op != Opcode::AP && op != Opcode::AP0 && op != Opcode::RAP &&
         operands(op) == Operands::none;
}

// The pairs of the list `s` up to `most`, or -1 when it has more.
int list_length(const Exp* s, int most) {
  int n = 0;
  for (; s != nullptr && ispair(s); s = s->cdr)
    if (++n > most) return -1;
  return n;
}

}  // namespace

CodePlaces::CodePlaces(const Exp* code, SourceMap map) : map_(std::move(map)) {
  // The names reach the terminal in every line that names a place: a map
  // file's may hold anything, so they are kept as a message shows them.
  for (std::string& name : map_.files) name = shown_name(name);
  for (std::string& name : map_.procs) name = shown_name(name);
  // The signs in the reader's order: the lists still to finish, innermost
  // last.
  std::vector<std::pair<const Exp*, const Exp*>> signs;  // sign, its pair
  std::vector<const Exp*> rest{code};
  while (!rest.empty()) {
    const Exp* c = rest.back();
    if (!ispair(c)) {
      rest.pop_back();
      continue;
    }
    rest.back() = c->cdr;
    const Exp* item = c->car;
    if (ispair(item)) {
      rest.push_back(item);
    } else if (issign(item)) {
      signs.emplace_back(item, c);
    }
  }
  if (signs.size() != map_.places.size()) return;
  sign_pairs_.reserve(signs.size());
  for (std::size_t k = 0; k < signs.size(); ++k) {
    const auto index = static_cast<std::int32_t>(k);
    signs_.emplace(signs[k].first, index);
    sign_pairs_.push_back(signs[k].second);
    const Exp* after = signs[k].second->cdr;
    if (!ispair(after)) continue;
    // The code of a recipe ("$lde"), which stands in the procedure that
    // makes it and is none itself.
    if (opcode_of(signs[k].first) == Opcode::LDE && ispair(after->car) &&
        issign(after->car->car))
      recipes_.insert(after->car->car);
    after_.emplace(after, index);
    if (map_.places[k].call) calls_.emplace(after, index);
  }
}

const SourcePlace* CodePlaces::at(const Exp* sign) const {
  const auto it = signs_.find(sign);
  if (it == signs_.end()) return nullptr;
  const SourcePlace& place = map_.places[static_cast<std::size_t>(it->second)];
  return place.known() ? &place : nullptr;
}

bool CodePlaces::still_code(const Exp* pair) const {
  return ispair(pair) && issign(pair->car) && signs_.contains(pair->car);
}

const SourcePlace* CodePlaces::before(const Exp* rest) const {
  if (!still_code(rest)) return nullptr;
  const auto it = after_.find(rest);
  if (it == after_.end()) return nullptr;
  const SourcePlace& place = map_.places[static_cast<std::size_t>(it->second)];
  return place.known() ? &place : nullptr;
}

const Exp* CodePlaces::sign_before(const Exp* rest, int op) const {
  const auto it = after_.find(rest);
  if (it == after_.end()) return nullptr;
  const auto k = static_cast<std::size_t>(it->second);
  // A collector that frees cells may have given the pair that held the
  // sign to other data: it must still hold that sign before `rest`.
  const Exp* pair = sign_pairs_[k];
  if (!ispair(pair) || pair->cdr != rest || !issign(pair->car)) return nullptr;
  const Exp* sign = pair->car;
  if (!signs_.contains(sign) || signs_.at(sign) != it->second ||
      static_cast<int>(opcode_of(sign)) != op)
    return nullptr;
  return sign;
}

std::string CodePlaces::where(const Exp* sign) const {
  const SourcePlace* place = at(sign);
  return place == nullptr ? std::string() : map_.where(*place);
}

std::string_view CodePlaces::procedure(const Exp* code) const {
  if (!ispair(code) || !issign(code->car)) return "";
  const auto it = signs_.find(code->car);
  if (it == signs_.end() || recipes_.contains(code->car)) return "";
  return map_.proc(map_.places[static_cast<std::size_t>(it->second)]);
}

std::string in_procedure(const SourceMap& map, const SourcePlace& place) {
  const std::string_view proc = map.proc(place);
  return proc.empty() ? std::string("at top level") : "in " + std::string(proc);
}

std::string CodePlaces::call_line(const SourcePlace& place,
                                  std::uint64_t times) const {
  std::string line =
      "  called at " + map_.where(place) + " " + in_procedure(map_, place);
  if (times > 1) line += " (" + std::to_string(times) + " times)";
  return line + "\n";
}

const Exp* CodePlaces::still_sign(std::size_t k) const {
  const Exp* pair = sign_pairs_[k];
  if (!ispair(pair) || !issign(pair->car)) return nullptr;
  const auto it = signs_.find(pair->car);
  if (it == signs_.end() || static_cast<std::size_t>(it->second) != k)
    return nullptr;
  return pair;
}

FailedInstruction CodePlaces::facts(const NameTable& names, const Exp* sign,
                                    Failure kind, const Exp* first,
                                    const Exp* below, Texts& texts) const {
  const auto k = static_cast<std::size_t>(signs_.at(sign));
  FailedInstruction failed;
  failed.kind = kind;
  const Opcode op = opcode_of(sign);
  failed.op = static_cast<int>(op);
  texts.top = shown(names, first);
  texts.second = shown(names, below);
  failed.top = texts.top;
  failed.second = texts.second;
  const SourcePlace& place = map_.places[k];
  // The step of an accessor that found no pair, walked again on the value
  // it was given.
  const std::string_view steps = accessor_steps(static_cast<int>(op));
  if (!steps.empty() &&
      (kind == Failure::car_of_atom || kind == Failure::cdr_of_atom)) {
    const Exp* x = first;
    for (std::size_t n = steps.size(); x != nullptr && n-- > 0;) {
      if (!ispair(x)) {
        failed.step = steps[n] == 'a' ? "car" : "cdr";
        texts.part = shown(names, x);
        failed.part = texts.part;
        break;
      }
      x = steps[n] == 'a' ? x->car : x->cdr;
    }
  }
  // Its neighbours, while its pair still holds it.
  const Exp* pair = still_sign(k);
  if (pair == nullptr) return failed;
  // The instructions after it in its list, each past its operands; a
  // branch ends the walk.
  const Exp* c = pair->cdr;
  for (int n = 0; n < FailedInstruction::kNeighbours; ++n) {
    if (!ispair(c) || !issign(c->car)) break;
    const auto it = signs_.find(c->car);
    if (it == signs_.end()) break;
    const auto next = static_cast<Opcode>(opcode_of(c->car));
    failed.after[static_cast<std::size_t>(n)] = {
        static_cast<int>(next),
        same_origin(map_.places[static_cast<std::size_t>(it->second)], place)};
    if (operands(next) == Operands::two_codes) break;
    c = c->cdr;
    for (int skip = operand_count(next); skip > 0 && ispair(c); --skip)
      c = c->cdr;
  }
  // Those before it: the signs just before it in the text, while each
  // stands in the same list, directly or past one operand that is no code.
  for (std::size_t j = k, n = 0; j-- > 0 && n < FailedInstruction::kNeighbours;
       ++n) {
    const Exp* previous = still_sign(j);
    if (previous == nullptr) break;
    const Opcode before = opcode_of(previous->car);
    const Exp* rest = previous->cdr;
    if (operands(before) == Operands::datum && ispair(rest)) rest = rest->cdr;
    if (rest != pair || (operands(before) != Operands::none &&
                         operands(before) != Operands::datum))
      break;
    failed.before[n] = {static_cast<int>(before),
                        same_origin(map_.places[j], place)};
    pair = previous;
  }
  return failed;
}

std::string CodePlaces::count_failure(const NameTable& names,
                                      const Registers& registers,
                                      FailureWords words,
                                      CountWords counts) const {
  const Exp* procedure = element(registers.S, 1);
  const Exp* arguments = element(registers.S, 2);
  // A procedure whose code is still the loaded code's and begins with
  // $ldc of its counts: the count it takes is the element that is a pair.
  constexpr int kMostCounts = 1 << 16;
  int takes = -1;
  std::string_view name;
  const Exp* code = procedure != nullptr && ispair(procedure)
                        ? static_cast<const Exp*>(procedure->car)
                        : nullptr;
  const bool is_procedure = code != nullptr && still_code(code);
  if (is_procedure && opcode_of(code->car) == Opcode::LDC &&
      ispair(code->cdr)) {
    name = this->procedure(code);
    int k = 0;
    for (const Exp* c = code->cdr->car; ispair(c) && k < kMostCounts;
         c = c->cdr, ++k)
      if (ispair(c->car)) {
        if (takes >= 0) takes = kMostCounts;  // takes more than one count
        if (takes < 0) takes = k;
      }
  }
  const int given = list_length(arguments, kMostCounts);
  if (takes >= 0 && takes < kMostCounts && given >= 0)
    return counts == nullptr ? std::string() : counts(name, takes, given);
  if (is_procedure || words == nullptr) return "";
  // Told as the call of a value that is no procedure.
  const std::string top = shown(names, procedure);
  const std::string second = shown(names, arguments);
  FailedInstruction call;
  call.kind = Failure::car_of_atom;
  call.op = static_cast<int>(Opcode::AP);
  call.top = top;
  call.second = second;
  return words(call);
}

const Exp* CodePlaces::failed_instruction(const Halt& halt,
                                          const Machine& machine) const {
  if (at_fetch(halt.kind)) {
    // The fetch after a call: the call is the instruction at fault.
    const Machine::FailedCall& call = machine.failed_call();
    return call.op < 0 ? nullptr : sign_before(call.rest, call.op);
  }
  if (halt.instruction == Halt::kNoInstruction) return nullptr;
  const Exp* sign = sign_before(machine.failed_cycle().C, halt.instruction);
  // "$rtn" and "$upd" at the end of their list: C past the sign is nil,
  // and the machine kept the sign.
  const Exp* kept = machine.failed_sign();
  if (sign == nullptr && kept != nullptr && out_of_cells(halt.kind) &&
      signs_.contains(kept) &&
      static_cast<int>(opcode_of(kept)) == halt.instruction)
    sign = kept;
  return sign;
}

const SourcePlace* CodePlaces::failure_place(const Halt& halt,
                                             const Machine& machine) const {
  const Exp* sign = failed_instruction(halt, machine);
  return sign ? at(sign) : nullptr;
}

std::string CodePlaces::failure_report(const NameTable& names, const Halt& halt,
                                       const Machine& machine,
                                       FailureWords words,
                                       CountWords counts) const {
  const Registers& registers = machine.failed_cycle();
  const Exp* sign = nullptr;
  // What the instruction was given: the top two elements of S, but for a
  // call that went to code that is none, the value it called.
  const Exp* first = element(registers.S, 0);
  const Exp* below = element(registers.S, 1);
  Exp called{};
  // The entry on D of the failing call itself, which no chain shows.
  const Exp* own_entry = nullptr;
  if (at_fetch(halt.kind)) {
    // The fetch after a call: the call is the instruction at fault.
    const Machine::FailedCall& call = machine.failed_call();
    if (call.op < 0) return "";
    sign = failed_instruction(halt, machine);
    own_entry = call.rest;
    below = nullptr;
    if (static_cast<Opcode>(call.op) == Opcode::AP0) {
      // The recipe that "$ap0" was given stays in its slot.
      first = machine.slot(13);
    } else if (ispair(registers.E)) {
      // The closure (f . e): C is f now, and E the frame in front of e
      // ("$ap") or e itself ("$rap").
      called.car = registers.C;
      called.cdr = static_cast<Opcode>(call.op) == Opcode::AP
                       ? static_cast<Exp*>(registers.E->cdr)
                       : registers.E;
      first = &called;
    }
  } else {
    sign = failed_instruction(halt, machine);
  }
  const SourcePlace* place = sign ? at(sign) : nullptr;
  if (place == nullptr) return "";
  std::string what;
  if (count_check_failed(halt, *place)) {
    what = count_failure(names, registers, words, counts);
  } else if (words != nullptr) {
    Texts texts;
    what = words(facts(names, sign, halt.kind, first, below, texts));
  }
  if (what.empty()) what = halt.message();
  std::string text = map_.where(*place) + ": " + in_procedure(map_, *place) +
                     ": " + what + "\n";
  // The calls D holds: each call entry holds the code after its call. A
  // walk bounded by the cells that D can hold at most ends even on a D
  // that a program has made cyclic. Calls from one place in a row (a
  // recursion) share a line.
  int lines = 0;
  const SourcePlace* run = nullptr;
  std::uint64_t times = 0;
  std::uint64_t more = 0;
  std::size_t steps = 0;
  const std::size_t bound = 4 * (signs_.size() + 1) + (std::size_t{1} << 26);
  for (const Exp* d = registers.D; ispair(d) && steps < bound;
       d = d->cdr, ++steps) {
    if (d->car == own_entry) {
      own_entry = nullptr;
      continue;
    }
    const auto it = calls_.find(d->car);
    if (it == calls_.end() || !still_code(d->car)) continue;
    const SourcePlace& call = map_.places[static_cast<std::size_t>(it->second)];
    if (!call.known()) continue;
    if (more == 0 && run != nullptr && same_origin(*run, call)) {
      ++times;
    } else if (lines < kMaxCalls) {
      if (run != nullptr) text += call_line(*run, times);
      run = &call;
      times = 1;
      ++lines;
    } else {
      ++more;
    }
  }
  if (run != nullptr) text += call_line(*run, times);
  if (more > 0) text += "  ... " + std::to_string(more) + " more\n";
  return text;
}

}  // namespace secdr
