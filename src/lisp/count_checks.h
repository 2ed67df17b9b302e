// The calls whose count of arguments is checked where they are made,
// decided between the analysis and the generator. A call of a known
// procedure has its count checked by the analysis (a wrong one is a
// compile error); a call through a procedure value is checked as it runs,
// unless every value that can reach it is known to take its count: a
// lambda or a defined procedure handed to a known procedure's parameter,
// and from there on to others, is followed to the calls of that parameter.
//
// A checked call reads, before its $ap, the counts that its procedure's
// code begins with, and fails in an accessor when its own count is not one
// of them (generate.cpp builds both, host/code_places.h reads them back
// for the report). So every lambda whose value may reach a checked call
// begins with its counts; in a program with no checked call, nothing
// changes.
#pragma once

#include <unordered_map>
#include <vector>

#include "lisp/core.h"

namespace secdr::lisp {

// The lambdas that each checked call may call.
// (In a program too large to follow, every lambda begins with its
// counts and every call through a value is checked.)
struct CountChecks {
  std::unordered_map<const Expr*, std::vector<const Expr*>> callees;
  bool every_lambda_counted = false;
};

// Marks `Expr::checked` on the calls checked as they run, `Expr::counted`
// on the lambdas whose code begins with its counts (those a checked call
// may call), and `Program::most_checked`, for the analysed `program`.
CountChecks decide_count_checks(Program& program);

}  // namespace secdr::lisp
