// The Lisp's words for a call with a count of arguments its procedure does
// not take, the same for a direct call the compiler refuses and for a call
// through a value that fails as it runs.
#pragma once

#include <string>
#include <string_view>

namespace secdr::lisp {

// "NAME takes 1 argument, given 2", "NAME takes at least 1 argument, given
// 0" (`most` below 0: no bound), "NAME takes 1 to 3 arguments, given 4".
std::string takes_words(std::string_view procedure, int least, int most,
                        int given);

// A procedure of `takes` arguments called with `given`, in a failure's
// report; a procedure whose code's map gives it no name of its own is "the
// procedure". A CountWords of the host.
std::string count_words(std::string_view procedure, int takes, int given);

}  // namespace secdr::lisp
