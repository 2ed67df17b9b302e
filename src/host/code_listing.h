// The view of compiled code that secdr-lisp's ,code shows and the
// playground page shows: each line of the code text with the source place
// of its first instruction.
#pragma once

#include <string>

#include "positions/source_map.h"

namespace secdr {

// The code text with the place of the first instruction of each line at
// its end, "; FILE:LINE:COL in PROC", when known.
std::string code_with_places(const std::string& code, const SourceMap& map);

}  // namespace secdr
