// The code generator: the analysed core program to machine code.
#pragma once

#include <cstdint>

#include "lisp/code.h"
#include "lisp/core.h"
#include "lisp/count_checks.h"
#include "lisp/in_place.h"

namespace secdr::lisp {

// The code of the whole program; `program` has been analysed, its calls
// compiled in place decided (`in_place`) and its calls whose count is
// checked (`checks`). Each sign
// holds the place of the expression it was compiled from, in `map`'s
// tables: file 0 is the program's, `library_file` the library's. The
// nodes the generator adds go into `arena`, whose data the code's items
// point into: it must outlive every use of `store`.
Code generate_program(CodeStore& store, Arena& arena, const Program& program,
                      const CallsInPlace& in_place, const CountChecks& checks,
                      SourceMap& map, std::int32_t library_file);

// The code that pushes the datum `d` on S before `next`, built as a quoted
// constant of a program is: $ldc where the machine's reader takes it, $mul
// and $add for a number outside 16 bits, $nada for #t, $cons for a list
// holding either. Its signs are at `place`; the code's items point into
// `d`, which must outlive every use of `store`.
Code generate_constant(CodeStore& store, const Datum& d,
                       const SourcePlace& place, Code next);

// Whether the machine's reader takes `d` as it is, so that $ldc loads it.
bool machine_reader_takes(const Datum& d);

}  // namespace secdr::lisp
