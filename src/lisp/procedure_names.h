// How the compiler names a procedure in a code's map of source places, and
// how a procedure value is shown by that name in the Lisp's notation.
#pragma once

#include <string_view>

namespace secdr::lisp {

// A lambda that no definition names is "a lambda", or "a lambda in NAME"
// after the procedure around it.
inline constexpr std::string_view kLambdaName = "a lambda";

// The name to show for a procedure whose code the map names `map_name`:
// none for a lambda that no definition names, as its place names the
// procedure around it, not the procedure itself.
inline std::string_view shown_procedure_name(std::string_view map_name) {
  return map_name.substr(0, kLambdaName.size()) == kLambdaName
             ? std::string_view()
             : map_name;
}

}  // namespace secdr::lisp
