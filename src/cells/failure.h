// The machine's words for each way a run fails (platform/halt.h's
// Failure): the one table of the lines that secdr writes, and the one way
// the pool and the machine end a run on a failure.
#pragma once

#include <cstdint>
#include <string>

#include "platform/halt.h"

namespace secdr {

// The machine's line for `kind`. The kinds that name a cell's kind
// (ExpType, as a number) take it as `detail`; the others ignore it.
std::string failure_line(Failure kind, int detail = 0);

// Ends the run with `kind` and its line (fatal); `instruction` is the
// opcode of the instruction that failed, when one did.
[[noreturn]] void fail(Failure kind, int detail = 0,
                       std::int16_t instruction = Halt::kNoInstruction);

}  // namespace secdr
