// What failed, in the Lisp's words: the one table of them, for the
// reports of a failure at a place of a Lisp program (host/code_places.h).
#pragma once

#include <string>
#include <string_view>

#include "platform/halt.h"

namespace secdr::lisp {

// What the failure of `kind` in the instruction `op` means in the program's
// terms, with `top` and `second` the first two elements of S as a report
// shows them; empty where the Lisp has no words of its own (the machine's
// line then stands). A FailureWords of the host.
std::string failure_words(Failure kind, int op, std::string_view top,
                          std::string_view second);

}  // namespace secdr::lisp
