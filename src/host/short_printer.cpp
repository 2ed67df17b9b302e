// The short printer. The depth is bounded by the limits, so the recursion
// into sub-lists is too; tails are walked by a loop.
#include "host/short_printer.h"

#include <charconv>

#include "cells/exp.h"
#include "cells/name_table.h"
#include "instructions/opcode.h"

namespace secdr {

namespace {

// Appends a cell structure to a string as list text. Both forms of printshort start printlevel at
// depth 0; it recurses into each car one level deeper, follows the cdrs in a loop and leaves
// whatever is not a pair to printatom. The kind of a cell is tested before its car or cdr is read.
void printatom(std::string& out, const NameTable& names, const Exp* e) {
  switch (exptype(e)) {
    case ExpType::symbol:
      out += names.name(static_cast<std::uint8_t>(payload(e)));
      return;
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

void printlevel(std::string& out, const NameTable& names, const Exp* e,
                int depth, ShortLimits limits) {
  if (!ispair(e)) {
    printatom(out, names, e);
    return;
  }
  // With depth 3, (a (b (c (d)))) is written (a (b (c (...)))).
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
    if (!ispair(t)) {
      out += " . ";
      printatom(out, names, t);
      break;
    }
    // Tested only when another pair follows, so with length 6 a list of six is written whole. The
    // test is for equality after the count has risen, so the limit must be at least 1.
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
