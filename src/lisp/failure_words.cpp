// The Lisp's words for the failures of the code it compiles to.
#include "lisp/failure_words.h"

#include <cstddef>
#include <string>

#include "instructions/opcode.h"

namespace secdr::lisp {

namespace {

// Which failures a line of the table says: the first line that matches the
// failure's kind and instruction says it.
enum class Match {
  out_of_cells,  // the pool had no cell left
  zero_divide,
  not_numbers,  // an arithmetic instruction's operands
  call,         // anything that "$ap" or "$rap" met
  force,        // anything that "$ap0" met
  variable,     // anything that "$ld" met
  set_car,      // anything that "$rplaca" met
  part,         // a step of an accessor of several steps found no pair
  accessor,     // car or cdr of an atom, in an instruction of no operands
};

struct Words {
  Match match;
  // "{op}" is the name of the procedure the program called, "{left}" and
  // "{right}" its two operands in the order the program wrote them,
  // "{top}" the element on top of S, "{step}" and "{part}" the step of an
  // accessor that found no pair and what it was given.
  std::string_view text;
};

constexpr Words kLispWords[] = {
    {Match::out_of_cells, "out of cells"},
    {Match::zero_divide, "division by zero"},
    {Match::not_numbers,
     "{op} of {left} and {right}, which are not both numbers"},
    {Match::call, "a call of {top}, which is not a procedure"},
    {Match::force, "force of {top}, which is not a recipe"},
    {Match::variable,
     "a variable that its frame does not hold (a call with too few "
     "arguments)"},
    {Match::set_car, "set-car! of {top}, which is not a pair"},
    {Match::part, "{step} of {part}, which is not a pair, in {op}"},
    {Match::accessor, "{op} of {top}, which is not a pair"},
};

using Neighbour = FailedInstruction::Neighbour;

bool is(const Neighbour& n, Opcode op) {
  return n.op == static_cast<int>(op) && n.same_place;
}

// remainder, compiled in place as a - (a quotient b) * b: its "$div" is
// followed by b read again and a "$mul" and a "$sub" of the same
// expression.
bool in_remainder(const FailedInstruction& f) {
  const int next = f.after[0].op;
  return (next == static_cast<int>(Opcode::LD) ||
          next == static_cast<int>(Opcode::LDC)) &&
         is(f.after[1], Opcode::MUL) && is(f.after[2], Opcode::SUB);
}

// A "-" whose right operand runs first: the left one is pushed last, and
// the difference is turned round by "$ldc -1 $mul" of the same expression.
bool turned_round(const FailedInstruction& f) {
  return is(f.after[0], Opcode::LDC) && is(f.after[1], Opcode::MUL);
}

// The accessor the program called: the car and cdr steps of the accessor
// instructions of its expression that run in a row, the failing one among
// them ("$cdr" then "$caar" for caadr).
std::string accessor_called(const FailedInstruction& f) {
  std::size_t row = 0;
  while (row < f.after.size() && f.after[row].same_place &&
         !accessor_steps(f.after[row].op).empty())
    ++row;
  std::string steps;
  while (row-- > 0) steps += accessor_steps(f.after[row].op);
  steps += accessor_steps(f.op);
  for (const Neighbour& n : f.before) {
    if (!n.same_place || accessor_steps(n.op).empty()) break;
    steps += accessor_steps(n.op);
  }
  return "c" + steps + "r";
}

// The name of the procedure the program called, which the failing
// instruction does.
std::string procedure_name(const FailedInstruction& f) {
  switch (static_cast<Opcode>(f.op)) {
    case Opcode::ADD:
      return "+";
    case Opcode::SUB:
      return "-";
    case Opcode::MUL:
      return "*";
    case Opcode::DIV:
      return in_remainder(f) ? "remainder" : "quotient";
    case Opcode::RPLACA:
      return "set-car!";
    default:
      if (!accessor_steps(f.op).empty()) return accessor_called(f);
      return std::string(signtext(static_cast<Opcode>(f.op)).substr(1));
  }
}

// The operands of an arithmetic instruction in the program's order: "+"
// and "*" push their left operand last, "-", quotient and remainder first,
// but for a "-" turned round.
bool left_on_top(const FailedInstruction& f) {
  switch (static_cast<Opcode>(f.op)) {
    case Opcode::ADD:
    case Opcode::MUL:
      return true;
    case Opcode::SUB:
      return turned_round(f);
    default:
      return false;
  }
}

bool matches(Match match, const FailedInstruction& f) {
  const Failure kind = f.kind;
  const auto op = static_cast<Opcode>(f.op);
  switch (match) {
    case Match::out_of_cells:
      return kind == Failure::conspair_out_of_cells ||
             kind == Failure::consnumber_out_of_cells ||
             kind == Failure::makeexp_out_of_cells;
    case Match::zero_divide:
      return kind == Failure::zero_divide;
    case Match::not_numbers:
      return kind == Failure::add_of_non_numbers ||
             kind == Failure::sub_of_non_numbers ||
             kind == Failure::mul_of_non_numbers ||
             kind == Failure::div_of_non_numbers;
    case Match::call:
      return op == Opcode::AP || op == Opcode::RAP;
    case Match::force:
      return op == Opcode::AP0;
    case Match::variable:
      return op == Opcode::LD;
    case Match::set_car:
      return op == Opcode::RPLACA;
    case Match::part:
    case Match::accessor:
      if (kind != Failure::car_of_atom && kind != Failure::cdr_of_atom)
        return false;
      if (accessor_steps(f.op).empty()) return false;
      // A procedure of one step says what it was given as it is.
      return (match == Match::part) ==
             (!f.step.empty() && procedure_name(f) != f.step);
  }
  return false;
}

std::string filled(std::string_view text, const FailedInstruction& f) {
  const bool left_top = left_on_top(f);
  std::string out;
  while (!text.empty()) {
    const std::size_t open = text.find('{');
    out += text.substr(0, open);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open);
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (name == "op") out += procedure_name(f);
    if (name == "left") out += left_top ? f.top : f.second;
    if (name == "right") out += left_top ? f.second : f.top;
    if (name == "top") out += f.top;
    if (name == "step") out += f.step;
    if (name == "part") out += f.part;
    text.remove_prefix(close + 1);
  }
  return out;
}

}  // namespace

std::string failure_words(const FailedInstruction& failed) {
  if (failed.op < 0 || failed.op >= static_cast<int>(kOpcodeCount)) return {};
  for (const Words& words : kLispWords)
    if (matches(words.match, failed)) return filled(words.text, failed);
  return {};
}

}  // namespace secdr::lisp
