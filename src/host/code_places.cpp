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

bool starts(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string_view arithmetic_name(Opcode op) {
  switch (op) {
    case Opcode::ADD:
      return "+";
    case Opcode::SUB:
      return "-";
    case Opcode::MUL:
      return "*";
    case Opcode::DIV:
      return "quotient";
    default:
      return signtext(op);
  }
}

// What failed, in the words of the program: from the machine's message,
// the instruction that failed and the stack it found.
std::string what_failed(const NameTable& names, const Exp* instruction,
                        const Registers& registers, std::string_view message) {
  const Opcode op = opcode_of(instruction);
  const Exp* top = element(registers.S, 0);
  const std::string sign(signtext(op).substr(1));
  if (message.find("OUT OF MEMORY") != std::string_view::npos)
    return "out of cells";
  if (message.find("ZERO DIVIDE") != std::string_view::npos)
    return "division by zero";
  if (message.find("not _number(s)") != std::string_view::npos)
    return std::string(arithmetic_name(op)) + " of " +
           shown(names, element(registers.S, 1)) + " and " + shown(names, top) +
           ", which are not both numbers";
  if (op == Opcode::AP || op == Opcode::RAP)
    return "a call of " + shown(names, top) + ", which is not a procedure";
  if (op == Opcode::AP0)
    return "force of " + shown(names, top) + ", which is not a recipe";
  if (op == Opcode::LD)
    return "a variable that its frame does not hold (a call with too few "
           "arguments)";
  if (starts(message, "[setcar]") || op == Opcode::RPLACA)
    return "set-car! of " + shown(names, element(registers.S, 1)) +
           ", which is not a pair";
  if ((starts(message, "[car]") || starts(message, "[cdr]")) &&
      operands(op) == Operands::none)
    return sign + " of " + shown(names, top) + ", which is not a pair";
  return std::string(message);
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
  for (std::size_t k = 0; k < signs.size(); ++k) {
    const auto index = static_cast<std::int32_t>(k);
    signs_.emplace(signs[k].first, index);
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

std::string CodePlaces::failure_report(const NameTable& names,
                                       const Exp* instruction,
                                       const Registers& registers,
                                       std::string_view message) const {
  const SourcePlace* place = instruction ? at(instruction) : nullptr;
  if (place == nullptr) return "";
  std::string text = map_.where(*place) + ": " + in_procedure(map_, *place) +
                     ": " +
                     what_failed(names, instruction, registers, message) + "\n";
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
