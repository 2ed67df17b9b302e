// The printer. Tails are walked by a loop and sub-lists nest on an explicit
// stack, so a deep or cyclic structure ends with the report instead of
// exhausting the process stack or printing forever.
#include "reader/printer.h"

#include <charconv>

#include "cells/exp.h"
#include "cells/name_table.h"
#include "instructions/opcode.h"
#include "platform/halt.h"
#include "platform/text_sink.h"

namespace secdr {

void Printer::printatom(TextSink& out, const Exp* e) {
  if (issymbol(e)) {
    out.write(names_.name(index(e)));
  } else if (isnumber(e)) {
    char digits[16];
    const auto end =
        std::to_chars(digits, digits + sizeof digits, value(e)).ptr;
    out.write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  } else {
    out.write(signname(key(e)));
  }
}

void Printer::printexp(TextSink& out, const Exp* e) {
  open_.clear();
  for (;;) {
    // printexp: open every list on the way down the cars.
    while (ispair(e)) {
      if (open_.size() == kMaxDepth) {
        out.close();
        runtime_error(RuntimeError::stack_overflow);
      }
      out.write('(');
      open_.push_back(e);
      e = car(e);
    }
    printatom(out, e);

    // printlist: continue along the tail of the innermost open list.
    for (;;) {
      if (open_.empty()) return;
      const Exp* t = cdr(open_.back());
      if (isnada(t)) {
        out.write(')');
        open_.pop_back();
      } else if (ispair(t)) {
        out.write(' ');
        open_.back() = t;
        e = car(t);
        break;
      } else {
        out.write(" . ");
        printatom(out, t);
        out.write(')');
        open_.pop_back();
      }
    }
  }
}

}  // namespace secdr
