// The built-in library's source text, embedded in the compiler when it is
// built (from src/lisp/library.scm).
#pragma once

#include <string_view>

namespace secdr::lisp {

extern const std::string_view kLibrarySource;

}  // namespace secdr::lisp
