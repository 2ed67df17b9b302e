// The state line of a failed cycle, read from the failed run.
#include "host/failure.h"

#include "cells/exp.h"
#include "host/trace.h"
#include "instructions/opcode.h"

namespace secdr {

std::string failed_cycle_line(const NameTable& names, std::uint64_t cycle,
                              const Halt& halt, const Registers& registers) {
  if (halt.instruction < 0 || halt.instruction >= kOpcodeCount) return "";
  // The instruction's sign as the line shows it: a sign cell of the same
  // opcode, outside the pool.
  Exp sign{};
  setatom(&sign, ExpType::sign, halt.instruction);
  return state_line(names, cycle, &sign, registers);
}

}  // namespace secdr
