// Cell structures written short, for trace lines and failure reports: lists
// cut after a number of elements and sub-lists below a depth, marked "...".
#pragma once

#include <string>

namespace secdr {
class NameTable;
struct Exp;
}  // namespace secdr

namespace secdr {

struct ShortLimits {
  int depth = 3;   // lists open at once; a deeper one is written "(...)"
  int length = 6;  // elements written of each list; more are written "..."
  // The Lisp's notation (lisp_printer.h) instead of the machine's: "()" for
  // nil, "#t" for the true value, "#<procedure>" for a procedure.
  bool lisp = false;
};

// Appends e in the machine's list notation (or the Lisp's), within the
// limits. It reads
// cells by their kind and never through the checked accessors, so any
// structure, a cyclic one included, is written without a failure.
void printshort(std::string& out, const NameTable& names, const Exp* e,
                ShortLimits limits = {});
std::string printshort(const NameTable& names, const Exp* e,
                       ShortLimits limits = {});

}  // namespace secdr
