// The short printer. The depth is bounded by the limits, so the recursion
// into sub-lists is too; tails are walked by a loop.
#include "host/short_printer.h"

#include <charconv>

#include "cells/exp.h"
#include "cells/name_table.h"
#include "instructions/opcode.h"

namespace secdr {

namespace {

void printatom(std::string& out, const NameTable& names, const Exp* e,
               bool lisp) {
  switch (exptype(e)) {
    case ExpType::symbol: {
      const std::string& name =
          names.name(static_cast<std::uint8_t>(payload(e)));
      if (lisp && isnada(e)) {
        out += "()";
      } else if (lisp && name == "_non_nil") {
        out += "#t";
      } else {
        out += name;
      }
      return;
    }
    case ExpType::number: {
      char digits[16];
      const auto end =
          std::to_chars(digits, digits + sizeof digits, payload(e)).ptr;
      out.append(digits, end);
      return;
    }
    case ExpType::sign:
      out += signname(static_cast<std::uint8_t>(payload(e)));
      return;
    case ExpType::pair:
      break;
  }
}

// A procedure as the Lisp's notation sees it: a pair whose car is a list
// that begins with an instruction sign (LispPrinter::isprocedure).
bool isprocedure(const Exp* e) {
  return ispair(e) && ispair(e->car) && issign(e->car->car);
}

void printlevel(std::string& out, const NameTable& names, const Exp* e,
                int depth, ShortLimits limits) {
  if (!ispair(e)) {
    printatom(out, names, e, limits.lisp);
    return;
  }
  if (limits.lisp && isprocedure(e)) {
    out += "#<procedure>";
    return;
  }
  if (depth >= limits.depth) {
    out += "(...)";
    return;
  }
  out += '(';
  int written = 0;
  for (;;) {
    printlevel(out, names, e->car, depth + 1, limits);
    ++written;
    const Exp* t = e->cdr;
    if (isnada(t)) break;
    if (!ispair(t) || (limits.lisp && isprocedure(t))) {
      out += " . ";
      printlevel(out, names, t, depth + 1, limits);
      break;
    }
    if (written == limits.length) {
      out += " ...";
      break;
    }
    out += ' ';
    e = t;
  }
  out += ')';
}

}  // namespace

void printshort(std::string& out, const NameTable& names, const Exp* e,
                ShortLimits limits) {
  printlevel(out, names, e, 0, limits);
}

std::string printshort(const NameTable& names, const Exp* e,
                       ShortLimits limits) {
  std::string out;
  printshort(out, names, e, limits);
  return out;
}

}  // namespace secdr
