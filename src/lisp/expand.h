// Expansion: the source data of a program (and of the built-in library)
// into the core language, with every name resolved to its binding.
#pragma once

#include <string_view>
#include <vector>

#include "lisp/core.h"
#include "lisp/datum.h"

namespace secdr::lisp {

// Core expressions nested deeper than this are an error (the passes
// recurse along the nesting).
inline constexpr int kMaxCoreDepth = 1500;

// Expands `library` (the built-in library's definitions) and then the
// program `source` over it. Throws CompileError.
Program expand_program(Arena& arena, const std::vector<Datum>& library,
                       const std::vector<Datum>& source);

// The names of the special forms, in the order of their table.
std::vector<std::string_view> special_form_names();

// Whether the machine's reader takes `name` as a symbol: a letter, then
// letters, digits and ! - ? _, at most 255 characters.
bool machine_symbol(std::string_view name);

}  // namespace secdr::lisp
