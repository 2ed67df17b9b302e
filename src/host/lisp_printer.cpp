// The Lisp's printer: the machine's printer's walk (tails by a loop,
// sub-lists on an explicit stack), with the Lisp's names for nil, the true
// value and procedures.
#include "host/lisp_printer.h"

#include <charconv>
#include <string_view>

#include "cells/exp.h"
#include "cells/name_table.h"
#include "host/code_places.h"
#include "instructions/opcode.h"
#include "platform/halt.h"
#include "platform/text_sink.h"

namespace secdr {

bool LispPrinter::isprocedure(const Exp* e) {
  return ispair(e) && ispair(e->car) && issign(e->car->car);
}

void LispPrinter::printatom(TextSink& out, const Exp* e) {
  if (isnada(e)) {
    out.write("()");
  } else if (issymbol(e)) {
    const std::string_view name = names_.name(index(e));
    out.write(name == "_non_nil" ? std::string_view("#t") : name);
  } else if (isnumber(e)) {
    char digits[16];
    const auto end =
        std::to_chars(digits, digits + sizeof digits, value(e)).ptr;
    out.write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  } else {
    out.write(signname(key(e)));
  }
}

void LispPrinter::printprocedure(TextSink& out, const Exp* e) {
  std::string_view name =
      places_ != nullptr ? places_->procedure(e->car) : std::string_view();
  if (shown_ != nullptr) name = shown_(name);
  out.write("#<procedure");
  if (!name.empty()) {
    out.write(' ');
    out.write(name);
  }
  out.write('>');
}

void LispPrinter::printexp(TextSink& out, const Exp* e) {
  open_.clear();
  for (;;) {
    // Open every list on the way down the cars.
    while (ispair(e) && !isprocedure(e)) {
      if (open_.size() == kMaxDepth) {
        out.close();
        runtime_error(RuntimeError::stack_overflow);
      }
      out.write('(');
      open_.push_back(e);
      e = car(e);
    }
    if (ispair(e)) {
      printprocedure(out, e);
    } else {
      printatom(out, e);
    }

    // Continue along the tail of the innermost open list.
    for (;;) {
      if (open_.empty()) return;
      const Exp* t = cdr(open_.back());
      if (isnada(t)) {
        out.write(')');
        open_.pop_back();
      } else if (ispair(t) && !isprocedure(t)) {
        out.write(' ');
        open_.back() = t;
        e = car(t);
        break;
      } else {
        out.write(" . ");
        if (ispair(t)) {
          printprocedure(out, t);
        } else {
          printatom(out, t);
        }
        out.write(')');
        open_.pop_back();
      }
    }
  }
}

}  // namespace secdr
