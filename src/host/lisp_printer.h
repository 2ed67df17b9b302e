// Writes a cell structure in the Lisp's notation: "()" for nil wherever it
// stands, "#t" for the machine's true value, and a procedure (a pair whose
// car is a code list, which no datum of the Lisp holds) as
// "#<procedure NAME>". The machine's notation is reader/printer.h's.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace secdr {

class CodePlaces;
class NameTable;
class TextSink;
struct Exp;

class LispPrinter {
 public:
  // The name shown for a procedure whose code the map names as given:
  // the Lisp's rule (lisp/procedure_names.h), which a front end hands in.
  using ShownName = std::string_view (*)(std::string_view map_name);

  // Lists open at once, as for the machine's printer.
  static constexpr std::size_t kMaxDepth = 10'000;

  // `places` names the procedures, each shown by `shown` of its name (by
  // the name itself without `shown`); without places they are
  // "#<procedure>".
  explicit LispPrinter(const NameTable& names,
                       const CodePlaces* places = nullptr,
                       ShownName shown = nullptr)
      : names_(names), places_(places), shown_(shown) {
    open_.reserve(kMaxDepth);
  }

  // Writes e; the caller ends the line. A structure that nests too deep
  // (or a cyclic one) ends the run with the stack-overflow report, after
  // the text written so far.
  void printexp(TextSink& out, const Exp* e);

  // Whether e is a procedure: a pair whose car is a list that begins with
  // an instruction sign.
  static bool isprocedure(const Exp* e);

 private:
  void printatom(TextSink& out, const Exp* e);
  void printprocedure(TextSink& out, const Exp* e);

  const NameTable& names_;
  const CodePlaces* places_;
  ShownName shown_;
  std::vector<const Exp*> open_;
};

}  // namespace secdr
