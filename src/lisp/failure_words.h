// What failed, in the Lisp's words: the one table of them, for the
// reports of a failure at a place of a Lisp program (host/code_places.h).
#pragma once

#include <string>
#include <string_view>

#include "instructions/failed_instruction.h"

namespace secdr::lisp {

// What the failure of an instruction means in the program's terms: the
// procedure the program called (cadr, remainder, though the instruction is
// "$cdr" or "$div"), what it was given in the order the program wrote it,
// the value at fault; empty where the Lisp has no words of its own (the
// machine's line then stands). A FailureWords of the host.
std::string failure_words(const FailedInstruction& failed);

}  // namespace secdr::lisp
