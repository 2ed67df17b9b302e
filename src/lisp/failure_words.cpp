// The Lisp's words for the failures of the code it compiles to.
#include "lisp/failure_words.h"

#include <cstddef>
#include <iterator>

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
  set_car,      // "$rplaca", or a store into an atom
  accessor,     // car or cdr of an atom, in an instruction of no operands
};

struct Words {
  Match match;
  // "{op}" is the procedure's name, "{top}" and "{second}" the elements of
  // S.
  std::string_view text;
};

constexpr Words kLispWords[] = {
    {Match::out_of_cells, "out of cells"},
    {Match::zero_divide, "division by zero"},
    {Match::not_numbers,
     "{op} of {second} and {top}, which are not both numbers"},
    {Match::call, "a call of {top}, which is not a procedure"},
    {Match::force, "force of {top}, which is not a recipe"},
    {Match::variable,
     "a variable that its frame does not hold (a call with too few "
     "arguments)"},
    {Match::set_car, "set-car! of {second}, which is not a pair"},
    {Match::accessor, "{op} of {top}, which is not a pair"},
};

// The name the Lisp gives the procedure an instruction does.
std::string_view procedure_name(Opcode op) {
  switch (op) {
    case Opcode::ADD:
      return "+";
    case Opcode::SUB:
      return "-";
    case Opcode::MUL:
      return "*";
    case Opcode::DIV:
      return "quotient";
    case Opcode::RPLACA:
      return "set-car!";
    default:
      return signtext(op).substr(1);
  }
}

bool matches(Match match, Failure kind, Opcode op) {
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
      return kind == Failure::setcar_of_atom || op == Opcode::RPLACA;
    case Match::accessor:
      return (kind == Failure::car_of_atom || kind == Failure::cdr_of_atom) &&
             operands(op) == Operands::none;
  }
  return false;
}

std::string filled(std::string_view text, Opcode op, std::string_view top,
                   std::string_view second) {
  std::string out;
  while (!text.empty()) {
    const std::size_t open = text.find('{');
    out += text.substr(0, open);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open);
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (name == "op") out += procedure_name(op);
    if (name == "top") out += top;
    if (name == "second") out += second;
    text.remove_prefix(close + 1);
  }
  return out;
}

}  // namespace

std::string failure_words(Failure kind, int op, std::string_view top,
                          std::string_view second) {
  if (op < 0 || op >= static_cast<int>(kOpcodeCount)) return {};
  const auto instruction = static_cast<Opcode>(op);
  for (const Words& words : kLispWords)
    if (matches(words.match, kind, instruction))
      return filled(words.text, instruction, top, second);
  return {};
}

}  // namespace secdr::lisp
