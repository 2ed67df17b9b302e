// The built-in procedures called directly: for each name, the numbers of
// arguments it takes and the rewrite of the call into core nodes (the
// machine's own operations, or calls of the library's procedures).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lisp/core.h"

namespace secdr::lisp {

using Args = std::vector<Expr*>;

// Makes core nodes in an arena; finds the library's procedures by name.
class CoreMaker {
 public:
  CoreMaker(Arena& arena, std::function<Var*(const std::string&)> library)
      : arena_(arena), library_(std::move(library)) {}

  Expr* make(Expr::Kind kind, Pos pos) { return arena_.make(kind, pos); }
  Expr* constant(const Datum& d);
  Expr* nil_at(Pos pos);
  Expr* int_at(Pos pos, int v);
  Expr* prim(Prim p, Pos pos, Args kids, int first = 0);
  // The accessors `path` (applied from its first letter on) of x.
  Expr* cxr(Pos pos, Expr* x, std::string path);
  Expr* ref(Var* v, Pos pos);
  Expr* call(Expr* fn, Args args, Pos pos);
  Expr* if_(Pos pos, Expr* c, Expr* a, Expr* b);
  // ((lambda (t ...) body) args ...) over fresh variables; `body` is given
  // them.
  Expr* with_temporaries(Pos pos, Args args,
                         const std::function<Expr*(std::vector<Var*>&)>& body);
  // (lambda (t ...) body) of `n` fresh parameters, given to `body`.
  Expr* lambda(Pos pos, std::size_t n,
               const std::function<Expr*(std::vector<Var*>&)>& body);
  Var* library_var(const std::string& name) const { return library_(name); }
  Arena& arena() { return arena_; }

 private:
  Arena& arena_;
  std::function<Var*(const std::string&)> library_;
};

// How a direct call of a built-in is expanded: the accepted numbers of
// arguments (max -1: any) and the rewrite of the expanded arguments.
struct Builtin {
  int min_args;
  int max_args;
  std::function<Expr*(Pos, Args&)> rewrite;
};

// Every built-in by name; the rewrites make their nodes with `maker`, which
// must outlive the table.
std::map<std::string, Builtin> builtin_table(CoreMaker& maker);

// A built-in that takes any number of arguments (+, list, max), passed as
// a value where the procedure it is passed to calls it with a known number
// of arguments, becomes a lambda of that many parameters around its direct
// call, which is the machine's instructions, instead of the library's
// procedure of the whole argument list. The number is known for a
// parameter of a known procedure that is only called, always with the same
// number of arguments, or passed on in such a place.
void pass_builtins_by_arity(Program& program, CoreMaker& maker,
                            const std::map<std::string, Builtin>& builtins);

}  // namespace secdr::lisp
