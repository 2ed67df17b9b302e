// The trace lines and the trace writer.
#include "host/trace.h"

#include <limits>

#include "cells/cell_store.h"
#include "cells/exp.h"
#include "host/code_places.h"
#include "host/short_printer.h"
#include "instructions/opcode.h"
#include "machine/counters.h"
#include "platform/text_sink.h"

namespace secdr {

namespace {

// The control list comes in apart from r.C, so that state_line can show C past the operands it has
// already printed, while registers_text passes r.C itself.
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
  // For "$sel" the count is 2: with C = (t u . c) the loop prints t and u and leaves control at c,
  // which then stands after "C=". For "$add" it is 0 and C is shown whole. The payload must be a
  // valid opcode, since it indexes the operand table.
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

std::string collection_line(std::uint64_t number, const CellStore& store) {
  std::string line = "-- collection " + std::to_string(number) + ": marked " +
                     std::to_string(store.last_marked()) + ", collected " +
                     std::to_string(store.last_collected());
  if (store.last_growth() > 0)
    line +=
        ", the pool grew to " + std::to_string(store.pool_size()) + " cells";
  return line;
}

std::string backtrack_line(const NameTable& names, const Registers& registers) {
  return "-- backtrack: " + registers_text(names, registers);
}

// last_ is inclusive: from 5 with count 3 gives 7. A count of 0, or one whose sum would pass the
// 64-bit maximum, gives that maximum, so the addition cannot wrap. The references are kept, so
// their objects must outlive the writer.
TraceWriter::TraceWriter(const NameTable& names, const CellStore& store,
                         const Counters& counters, TextSink& out,
                         std::uint64_t from, std::uint64_t count)
    : names_(names),
      store_(store),
      counters_(counters),
      out_(out),
      from_(from),
      last_(count == 0 ||
                    count - 1 > std::numeric_limits<std::uint64_t>::max() - from
                ? std::numeric_limits<std::uint64_t>::max()
                : from + (count - 1)) {}

// cycle_ keeps the number of the latest instruction, so collections and backtracks are judged by
// that cycle. It is 0 before the first one, which a window from 1 leaves out.
bool TraceWriter::open() const { return cycle_ >= from_ && cycle_ <= last_; }

void TraceWriter::write_line() {
  line_ += '\n';
  out_.write(line_);
}

// The number comes from the counters, not the argument. It is stored even outside the window,
// because collection() and backtrack() test it too.
void TraceWriter::instruction(std::uint64_t, const Exp* instruction,
                              const Registers& registers) {
  // The counters have not yet counted the instruction shown.
  cycle_ = counters_.total() + 1;
  if (!open()) return;
  line_ = state_line(names_, cycle_, instruction, registers);
  if (places_ != nullptr) {
    const std::string where = places_->where(instruction);
    if (!where.empty()) line_ += "  @ " + where;
  }
  write_line();
}

// The number and counts are read from the store, which must have recorded the collection before
// this call.
void TraceWriter::collection() {
  if (!open()) return;
  line_ = collection_line(store_.totals().collections, store_);
  write_line();
}

void TraceWriter::backtrack(const Registers& registers) {
  if (!open()) return;
  line_ = backtrack_line(names_, registers);
  write_line();
}

}  // namespace secdr
