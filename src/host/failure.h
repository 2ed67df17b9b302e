// How a failure travels from the machine to the user's screen, in one
// place:
//
// 1. A step of an instruction finds what it cannot work on (an atom where
//    a pair must be, a division by zero, no free cell after a collection).
//    Its failure path, off the cycle's running path, keeps the registers as
//    the failing cycle found them (Machine::failed_cycle(), C past the
//    instruction's sign) and calls fail (cells/failure.h), which takes the
//    machine's words for the failure's kind from its one table and throws
//    a Halt (platform/halt.h) carrying the kind, the instruction's opcode
//    and that line. A failed fetch keeps the registers as the last
//    instruction left them, and names no instruction.
// 2. The front end that ran the machine catches the Halt, writes its line
//    (Halt::message()), and writes it to the structured trace when it
//    keeps one (JsonTraceWriter::failure).
// 3. From the failed run itself, while its cells are there to read: the
//    state of the failed cycle (failed_cycle_line below: secdr-run's "in
//    cycle N: ..." line), and, where the code came with a source map, the
//    place of the failing instruction (for a failed fetch, the call before
//    it: Machine::failed_call(); for "$rtn" or "$upd" at the end of their
//    list, the sign the machine kept: Machine::failed_sign()) and the calls
//    on D with what failed in the Lisp's words (CodePlaces::failure_report
//    hands the facts of the instruction, instructions/failed_instruction.h,
//    to lisp::failure_words; lisp/failure_words.h holds those words).
// No part of this reads the line back: every decision is made on the
// Halt's kind and instruction.
#pragma once

#include <cstdint>
#include <string>

#include "machine/cycle_policy.h"
#include "platform/halt.h"

namespace secdr {

class NameTable;

// The state line of the cycle `cycle` that failed with `halt` (trace.h's
// state_line: the instruction, its operands and the registers as the cycle
// found them, from Machine::failed_cycle()); "" when the Halt names no
// instruction.
std::string failed_cycle_line(const NameTable& names, std::uint64_t cycle,
                              const Halt& halt, const Registers& registers);

}  // namespace secdr
