// The trace lines and the trace writer.
#include "runner/trace.h"

#include <limits>

#include "cells/cell_store.h"
#include "cells/exp.h"
#include "instructions/opcode.h"
#include "platform/whole_file.h"
#include "runner/short_printer.h"

namespace secdr::runner {

namespace {

// Builds the text lines that show the registers and writes those that fall within one window of
// cycles. state_line and registers_text share append_registers, which takes C apart from the other
// registers so that state_line can pass what is left after the operands. TraceWriter::instruction
// records the cycle that open() tests, so a collection or backtrack line belongs to the cycle last
// reported.
void append_registers(std::string& line, const NameTable& names,
                      const Registers& r, const Exp* control) {
  line += "S=";
  printshort(line, names, r.S);
  line += "  E=";
  printshort(line, names, r.E);
  line += "  C=";
  printshort(line, names, control);
  line += "  D=";
  printshort(line, names, r.D);
  line += "  R=";
  printshort(line, names, r.R);
}

}  // namespace

std::string registers_text(const NameTable& names, const Registers& registers) {
  std::string line;
  append_registers(line, names, registers, registers.C);
  return line;
}

std::string state_line(const NameTable& names, std::uint64_t cycle,
                       const Exp* instruction, const Registers& registers) {
  std::string line = std::to_string(cycle);
  line += ' ';
  printshort(line, names, instruction);
  // The operands stand first in C; a C too short for them shows what is
  // there, and the instruction then fails on it.
  const Exp* control = registers.C;
  // The payload is used as an opcode, so `instruction` must be one. With two operands and C = (a b
  // c), the line gets " a b" and C=(c).
  for (int k = operand_count(static_cast<Opcode>(payload(instruction)));
       k > 0 && ispair(control); --k) {
    line += ' ';
    printshort(line, names, control->car);
    control = control->cdr;
  }
  line += "  ";
  append_registers(line, names, registers, control);
  return line;
}

// last_ is inclusive and stops at the largest value instead of wrapping: from 10 with count 5
// gives 14. The names, store and writer are held by reference and must outlive this object.
TraceWriter::TraceWriter(const NameTable& names, const CellStore& store,
                         Writer& out, std::uint64_t from, std::uint64_t count)
    : names_(names),
      store_(store),
      out_(out),
      from_(from),
      last_(count == 0 ||
                    count - 1 > std::numeric_limits<std::uint64_t>::max() - from
                ? std::numeric_limits<std::uint64_t>::max()
                : from + (count - 1)) {}

bool TraceWriter::open() const { return cycle_ >= from_ && cycle_ <= last_; }

void TraceWriter::instruction(std::uint64_t cycle, const Exp* instruction,
                              const Registers& registers) {
  // Set before the test, since a cycle past last_ must also close the window for the other two
  // hooks.
  cycle_ = cycle;
  if (!open()) return;
  line_ = state_line(names_, cycle, instruction, registers);
  line_ += '\n';
  out_.write(line_);
}

void TraceWriter::collection() {
  // Counted even while the window is closed, so the printed number is the collection's place in
  // the whole run.
  ++collections_;
  if (!open()) return;
  line_ = "-- collection " + std::to_string(collections_) + ": marked " +
          std::to_string(store_.last_marked()) + ", collected " +
          std::to_string(store_.last_collected()) + '\n';
  out_.write(line_);
}

void TraceWriter::backtrack(const Registers& registers) {
  if (!open()) return;
  line_ = "-- backtrack: ";
  line_ += registers_text(names_, registers);
  line_ += '\n';
  out_.write(line_);
}

}  // namespace secdr::runner
