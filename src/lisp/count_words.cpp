/*
 * Builds one sentence from a name and its counts; count_words passes its single count to
 * takes_words as both bounds, so it gets the exact-count wording.
 */
#include "lisp/count_words.h"

#include "lisp/procedure_names.h"

namespace secdr::lisp {

namespace {

std::string arguments(int n) {
  return std::to_string(n) + (n == 1 ? " argument" : " arguments");
}

}  // namespace

std::string takes_words(std::string_view procedure, int least, int most,
                        int given) {
  std::string counts;
  // Equal bounds come first: 2 and 2 give "2 arguments", not "2 to 2 arguments".
  if (most == least)
    counts = arguments(least);
  else if (most < 0)
    counts = "at least " + arguments(least);
  else
    counts = std::to_string(least) + " to " + arguments(most);
  return std::string(procedure) + " takes " + counts + ", given " +
         std::to_string(given);
}

std::string count_words(std::string_view procedure, int takes, int given) {
  const std::string_view name = shown_procedure_name(procedure);
  return takes_words(name.empty() ? "the procedure" : name, takes, takes,
                     given);
}

}  // namespace secdr::lisp
