// The side tables of a loaded code's places, and the report of a failure
// made from them. Everything here reads cells by their kind, never through
// the checked accessors, so that a report cannot fail in its turn.
#include "host/code_places.h"

#include <utility>
#include <vector>

#include "cells/exp.h"
#include "host/short_printer.h"
#include "instructions/opcode.h"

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

std::string shown(const NameTable& names, const Exp* e) {
  return e == nullptr ? std::string("nothing") : printshort(names, e);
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
  if (it == signs_.end()) return "";
  return map_.proc(map_.places[static_cast<std::size_t>(it->second)]);
}

std::string in_procedure(const SourceMap& map, const SourcePlace& place) {
  const std::string_view proc = map.proc(place);
  return proc.empty() ? std::string("at top level") : "in " + std::string(proc);
}

std::string CodePlaces::call_line(const SourcePlace& place) const {
  return "  called at " + map_.where(place) + " " + in_procedure(map_, place) +
         "\n";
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
  return words(Failure::car_of_atom, static_cast<int>(Opcode::AP),
               shown(names, procedure), shown(names, arguments));
}

std::string CodePlaces::failure_report(const NameTable& names, const Halt& halt,
                                       const Registers& registers,
                                       FailureWords words,
                                       CountWords counts) const {
  if (halt.instruction == Halt::kNoInstruction) return "";
  const Exp* sign = sign_before(registers.C, halt.instruction);
  const SourcePlace* place = sign ? at(sign) : nullptr;
  if (place == nullptr) return "";
  std::string what;
  if (count_check_failed(halt, *place))
    what = count_failure(names, registers, words, counts);
  else if (words != nullptr)
    what = words(halt.kind, halt.instruction,
                 shown(names, element(registers.S, 0)),
                 shown(names, element(registers.S, 1)));
  if (what.empty()) what = halt.message();
  std::string text = map_.where(*place) + ": " + in_procedure(map_, *place) +
                     ": " + what + "\n";
  // The calls D holds: each call entry holds the code after its call. A
  // walk bounded by the cells that D can hold at most ends even on a D
  // that a program has made cyclic.
  int shown_calls = 0;
  std::uint64_t more = 0;
  std::size_t steps = 0;
  const std::size_t bound = 4 * (signs_.size() + 1) + (std::size_t{1} << 26);
  for (const Exp* d = registers.D; ispair(d) && steps < bound;
       d = d->cdr, ++steps) {
    const auto it = calls_.find(d->car);
    if (it == calls_.end() || !still_code(d->car)) continue;
    const SourcePlace& call = map_.places[static_cast<std::size_t>(it->second)];
    if (!call.known()) continue;
    if (shown_calls < kMaxCalls) {
      text += call_line(call);
      ++shown_calls;
    } else {
      ++more;
    }
  }
  if (more > 0) text += "  ... " + std::to_string(more) + " more\n";
  return text;
}

}  // namespace secdr
