// The generator in the style compile(e, env, next): each expression's code
// is prepended to the code that follows it, and `tail` tells that what
// follows only returns the value on top of S (so values left below it may
// stay). The compile-time environment mirrors the machine's: a list of
// frames, frame 0 first, so a variable's place is the position (i . j) of
// $ld. Which calls are compiled in place, and which branches may be
// copied, the pass before it decided (in_place.h); the generator follows.
#include "lisp/generate.h"

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "instructions/opcode.h"
#include "lisp/procedure_names.h"

namespace secdr::lisp {

namespace {

using Kind = Expr::Kind;

// Effect-free apart from the machine's own failure messages: reads cells
// but changes nothing, calls nothing and makes no choice.
bool pure(const Expr* e) {
  if (trivial(e)) return true;
  if (e->kind == Kind::if_) {
    for (const Expr* k : e->kids)
      if (!pure(k)) return false;
    return true;
  }
  if (e->kind != Kind::prim) return false;
  if (e->prim == Prim::remainder) {
    if (!trivial(e->kids[0]) || !trivial(e->kids[1])) return false;
  } else if (!traits(e->prim).pure) {
    return false;
  }
  for (const Expr* k : e->kids)
    if (!pure(k)) return false;
  return true;
}

// Two operands may be evaluated in either order when that cannot be seen.
bool reorderable(const Expr* a, const Expr* b) {
  return trivial(a) || trivial(b) || (pure(a) && pure(b));
}

// A frame of the compile-time environment; a null entry is an element no
// name refers to.
struct Frame {
  std::vector<Var*> vars;

  explicit Frame(std::vector<Var*> v = {}) : vars(std::move(v)) {
    for (std::size_t j = 0; j < vars.size(); ++j) {
      if (vars[j] == nullptr) continue;
      vars[j]->frame = this;
      vars[j]->slot = static_cast<int>(j);
    }
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
};

struct Env {
  const Frame* frame;
  const Env* outer;
};

// The compositions of car and cdr that the machine has, as the accessors
// they apply in order.
struct Access {
  Opcode sign;
  std::string_view steps;
};
constexpr std::array<Access, 12> kAccess = {{
    {Opcode::CAR, "a"},
    {Opcode::CDR, "d"},
    {Opcode::CAAR, "aa"},
    {Opcode::CADR, "da"},
    {Opcode::CDAR, "ad"},
    {Opcode::CDDR, "dd"},
    {Opcode::CADAR, "ada"},
    {Opcode::CADDR, "dda"},
    {Opcode::CDDAR, "add"},
    {Opcode::CDDDR, "ddd"},
    {Opcode::CADDDR, "ddda"},
    {Opcode::CDDDDR, "dddd"},
}};

class Generator {
 public:
  Generator(CodeStore& store, Arena& arena, const Program& program,
            const CallsInPlace& in_place, const CountChecks& checks,
            SourceMap& map, std::int32_t library_file)
      : store_(store),
        arena_(arena),
        program_(program),
        checks_(checks),
        map_(map),
        library_file_(library_file),
        site_(&in_place.root()) {
    here_.file = 0;
  }

  Code program() {
    const Program& p = program_;
    std::vector<Var*> vars;
    std::vector<Expr*> inits;
    // The constants the reader cannot take are built once, first in the
    // frame of definitions, and loaded from there.
    lift_constants();
    for (const Lifted& c : lifted_) {
      vars.push_back(c.var);
      inits.push_back(c.init);
    }
    for (Var* v : p.library_defs) {
      if (!v->reached) continue;
      vars.push_back(v);
      inits.push_back(v->init);
    }
    for (std::size_t i = 0; i < p.defs.size(); ++i) {
      vars.push_back(p.defs[i]);
      inits.push_back(p.inits[i]);
    }
    Frame top(vars);
    Frame arguments;
    Env outer{&arguments, nullptr};
    Env inner{&top, &outer};
    // The body of the frame of definitions: the value definitions in
    // order, then main applied to the argument list, which is the frame
    // below: the closure of $ldf nil holds E = (definitions arguments).
    Code body = op(Opcode::RTN, kEnd);
    body = op(Opcode::AP, body);
    body = var_code(p.main, &inner, body);
    body = access("dda", body);
    body = ldf_nil(body);
    const Code inner_code = frame_of_definitions(top.vars, inits, &inner, body,
                                                 op(Opcode::RTN, kEnd));
    settle_checks();
    if (!p.uses_choice)
      return push_list(Opcode::LDF, inner_code,
                       op(Opcode::AP, op(Opcode::STOP, kEnd)));
    // When every choice has failed, the first choice point gives the
    // result fail with a terminal $non.
    Code run = push_list(Opcode::LDF, inner_code, op(Opcode::AP, join()));
    Code fail = op(Opcode::LDC, sym("fail", op(Opcode::NON, kEnd)));
    return sor(run, fail, op(Opcode::STOP, kEnd));
  }

  // A constant alone, built as a quoted constant is where it is used, its
  // signs at `place`.
  Code constant_at(const Datum& d, const SourcePlace& place, Code next) {
    here_ = place;
    return constant_code(d, next);
  }
  static bool loadable(const Datum& d) { return readable(d); }

 private:
  // ---- places

  // While it lives, the signs made are stamped with the place of the
  // expression being compiled (and its procedure, or its file).
  class Stamp {
   public:
    Stamp(Generator& g, Pos pos) : g_(g), saved_(g.here_) {
      if (pos.line > 0 && g.pinned_ == 0) {
        g.here_.line = pos.line;
        g.here_.column = pos.column;
      }
    }
    Stamp(Generator& g, std::int32_t file, std::int32_t proc)
        : g_(g), saved_(g.here_) {
      g.here_.file = file;
      g.here_.proc = proc;
    }
    ~Stamp() { g_.here_ = saved_; }
    Stamp(const Stamp&) = delete;
    Stamp& operator=(const Stamp&) = delete;

   private:
    Generator& g_;
    SourcePlace saved_;
  };

  // The name a lambda is shown by: its definition's, or "a lambda in" the
  // procedure around it.
  std::int32_t procedure_of(const Expr* lambda) const {
    const auto it = names_.find(lambda);
    if (it != names_.end()) return map_.proc_index(it->second);
    const std::string_view around = map_.proc(here_);
    return map_.proc_index(around.empty() ? std::string(kLambdaName)
                                          : std::string(kLambdaName) + " in " +
                                                std::string(around));
  }
  void name_lambda(const Expr* e, const std::string& name) {
    if (e->kind == Kind::lambda) names_.emplace(e, name);
  }
  std::int32_t file_of(const Var* v) const {
    return v->library ? library_file_ : here_.file;
  }

  // ---- items

  Code push(Item item, Code next) { return store_.push(std::move(item), next); }
  Code op(Opcode sign, Code next) {
    Item i;
    i.kind = Item::Kind::sign;
    i.op = sign;
    i.place = here_;
    return push(std::move(i), next);
  }
  // The instruction of a call that the program wrote.
  Code call_op(Opcode sign, Code next) {
    const Code c = op(sign, next);
    store_.mark_call(c);
    return c;
  }
  Code sym(const std::string& name, Code next) {
    Item i;
    i.kind = Item::Kind::symbol;
    i.text = name;
    return push(std::move(i), next);
  }
  Code num(std::int32_t v, Code next) {
    Item i;
    i.kind = Item::Kind::number;
    i.value = v;
    return push(std::move(i), next);
  }
  Code list(Code sub, Code next) {
    Item i;
    i.kind = Item::Kind::list;
    i.list = sub;
    return push(std::move(i), next);
  }
  Code push_list(Opcode sign, Code sub, Code next) {
    return op(sign, list(sub, next));
  }
  Code ldc_nil(Code next) { return op(Opcode::LDC, sym("nil", next)); }
  Code ldc_num(std::int32_t v, Code next) {
    return op(Opcode::LDC, num(v, next));
  }
  Code ld(int i, int j, Code next) {
    Item p;
    p.kind = Item::Kind::position;
    p.frame = i;
    p.element = j;
    return op(Opcode::LD, push(std::move(p), next));
  }
  Code ldf_nil(Code next) { return op(Opcode::LDF, sym("nil", next)); }
  Code sor(Code first, Code second, Code next) {
    return op(Opcode::SOR, list(first, list(second, next)));
  }
  Code sel(Code then_code, Code else_code, Code next) {
    return op(Opcode::SEL, list(then_code, list(else_code, next)));
  }
  Code join() { return op(Opcode::JOIN, kEnd); }
  Code truth(Code next) { return ldc_nil(op(Opcode::NADA, next)); }

  // The accessors `steps` (applied in order) in the fewest instructions.
  Code access(std::string_view steps, Code next) {
    const std::size_t n = steps.size();
    std::vector<int> best(n + 1, 1 << 20);
    std::vector<int> pick(n + 1, -1);
    best[n] = 0;
    for (std::size_t i = n; i-- > 0;) {
      for (int k = 0; k < static_cast<int>(kAccess.size()); ++k) {
        std::string_view s = kAccess[static_cast<std::size_t>(k)].steps;
        if (steps.substr(i, s.size()) == s && i + s.size() <= n &&
            best[i + s.size()] + 1 < best[i]) {
          best[i] = best[i + s.size()] + 1;
          pick[i] = k;
        }
      }
    }
    std::vector<Opcode> signs;
    for (std::size_t i = 0; i < n;) {
      const Access& a = kAccess[static_cast<std::size_t>(pick[i])];
      signs.push_back(a.sign);
      i += a.steps.size();
    }
    Code code = next;
    for (auto it = signs.rbegin(); it != signs.rend(); ++it)
      code = op(*it, code);
    return code;
  }

  // ---- places

  struct Place {
    int frame;
    int element;
    bool whole;
  };

  Place place(const Var* v, const Env* env, Pos pos) const {
    int i = 0;
    for (const Env* e = env; e != nullptr; e = e->outer, ++i)
      if (e->frame == v->frame) return {i, v->slot, v->whole_frame};
    error_at(pos, "internal error: " + v->name + " has no place");
  }

  Code var_code(const Var* v, const Env* env, Code next, Pos pos = {}) {
    const Place p = place(v, env, pos);
    if (p.whole)
      return ldf_nil(access(
          std::string(static_cast<std::size_t>(1 + p.frame), 'd') + "a", next));
    return ld(p.frame, p.element, next);
  }

  // Pushes the pair of the frame whose car is the variable's value: the
  // cell $rplaca changes to assign it. A closure made here holds E.
  Code pair_code(const Var* v, const Env* env, Code next, Pos pos) {
    const Place p = place(v, env, pos);
    return ldf_nil(
        access(std::string(static_cast<std::size_t>(1 + p.frame), 'd') + "a" +
                   std::string(static_cast<std::size_t>(p.element), 'd'),
               next));
  }

  // ---- constants

  // A constant built once into the frame of definitions: its variable and
  // the expression that builds it.
  struct Lifted {
    Var* var;
    Expr* init;
  };

  // What tells one constant from another: its kind and value, element by
  // element.
  static void constant_key(const Datum& d, std::string& key) {
    switch (d.kind) {
      case Datum::Kind::integer:
        key += 'i' + std::to_string(d.value) + ' ';
        return;
      case Datum::Kind::boolean:
        key += d.truth ? "#t " : "#f ";
        return;
      case Datum::Kind::symbol:
        key += 's' + d.name + ' ';
        return;
      case Datum::Kind::list:
        key += '(';
        for (const Datum& x : d.items) constant_key(x, key);
        if (d.tail) {
          key += ". ";
          constant_key(*d.tail, key);
        }
        key += ") ";
        return;
    }
  }

  // A constant that $ldc cannot load (a number outside 16 bits, the true
  // value, a list holding one) is built by several instructions each time
  // it is reached; one $ld reads it once it is built into a frame.
  static bool liftable(const Expr* e) {
    if (e->kind == Kind::prim && e->prim == Prim::truth) return true;
    return e->kind == Kind::constant && !readable(e->datum);
  }

  static std::string key_of(const Expr* e) {
    if (e->kind == Kind::prim) return "#t ";
    std::string key;
    constant_key(e->datum, key);
    return key;
  }

  // Finds the liftable constants of the code that will be generated, in
  // the order they are first met, each once.
  void lift_constants() {
    std::vector<std::pair<const Expr*, bool>> work;
    for (auto it = program_.inits.rbegin(); it != program_.inits.rend(); ++it)
      work.emplace_back(*it, false);
    for (auto it = program_.library_defs.rbegin();
         it != program_.library_defs.rend(); ++it)
      if ((*it)->reached) work.emplace_back((*it)->init, true);
    while (!work.empty()) {
      auto [e, library] = work.back();
      work.pop_back();
      if (liftable(e)) {
        std::string key = key_of(e);
        if (lifted_index_.count(key) == 0) {
          // The copy that builds the constant is a node of its own, so
          // that `e` itself reads the variable; it lives in the arena, as
          // the code's items point into its datum until the code is
          // written.
          Var* v = arena_.var("%constant", e->pos);
          v->library = library;
          arena_.exprs.push_back(*e);
          Expr* init = &arena_.exprs.back();
          init->kids.clear();
          lifted_index_.emplace(std::move(key), lifted_.size());
          lifted_.push_back({v, init});
        }
        continue;
      }
      for (auto it = e->kids.rbegin(); it != e->kids.rend(); ++it)
        work.emplace_back(*it, library);
    }
  }

  // The variable a lifted constant is read from, or null where it is built
  // (its own definition) and where there is none.
  const Var* lifted_var(const Expr* e) const {
    const auto it = lifted_index_.find(key_of(e));
    if (it == lifted_index_.end()) return nullptr;
    const Lifted& c = lifted_[it->second];
    return c.init == e ? nullptr : c.var;
  }

  // The machine's true value, for `e` (a truth or any expression whose
  // value it is): read where it is built once, else made.
  Code true_code(const Expr* e, const Env* env, Code next) {
    const auto it = lifted_index_.find("#t ");
    if (it != lifted_index_.end() && lifted_[it->second].init != e)
      return var_code(lifted_[it->second].var, env, next, e->pos);
    return truth(next);
  }

  static bool readable(const Datum& d) {
    switch (d.kind) {
      case Datum::Kind::integer:
        return d.value >= -32768 && d.value <= 32767;
      case Datum::Kind::boolean:
        return !d.truth;
      case Datum::Kind::symbol:
        return true;
      case Datum::Kind::list:
        for (const Datum& x : d.items)
          if (!readable(x)) return false;
        return !d.tail || readable(*d.tail);
    }
    return false;
  }

  // A number outside the reader's 16 bits: hi * 65536 + lo, with lo the
  // low 16 bits read as signed, in the machine's wrapping arithmetic.
  Code number_code(std::int32_t v, Code next) {
    if (v >= -32768 && v <= 32767) return ldc_num(v, next);
    const auto lo =
        static_cast<std::int16_t>(static_cast<std::uint32_t>(v) & 0xFFFFu);
    std::int64_t hi = (static_cast<std::int64_t>(v) - lo) / 65536;
    if (hi == 32768) hi = -32768;
    Code code = next;
    if (lo != 0) code = ldc_num(lo, op(Opcode::ADD, code));
    code = ldc_num(256, op(Opcode::MUL, code));
    code = ldc_num(256, op(Opcode::MUL, code));
    return ldc_num(static_cast<std::int32_t>(hi), code);
  }

  Code constant_code(const Datum& d, Code next) {
    if (readable(d)) {
      if (d.kind == Datum::Kind::integer) return ldc_num(d.value, next);
      if (d.kind == Datum::Kind::symbol)
        return op(Opcode::LDC, sym(d.name, next));
      if (d.kind == Datum::Kind::boolean || d.is_nil()) return ldc_nil(next);
      Item i;
      i.kind = Item::Kind::datum;
      i.datum = &d;
      return op(Opcode::LDC, push(std::move(i), next));
    }
    if (d.kind == Datum::Kind::integer) return number_code(d.value, next);
    if (d.kind == Datum::Kind::boolean) return truth(next);
    // A list holding such a number or #t is built by $cons.
    Code code = next;
    for (const Datum& x : d.items)
      code = constant_code(x, op(Opcode::CONS, code));
    if (d.tail) return constant_code(*d.tail, code);
    return ldc_nil(code);
  }

  // ---- expressions

  // How many values compile_effect leaves for `e` on S.
  int residue(const Expr* e) const {
    if (e->kind == Kind::prim && e->prim == Prim::require) return 0;
    if (e->kind == Kind::prim && e->prim == Prim::set_car) return 2;
    if (e->kind == Kind::set && !undoable(e)) return 2;
    if (e->kind == Kind::seq) {
      int n = 0;
      for (const Expr* k : e->kids) n += residue(k);
      return n;
    }
    return 1;
  }

  bool undoable(const Expr* set) const {
    return program_.backtracks && !set->permanent;
  }

  // `e` for its effect alone: it leaves residue(e) values.
  Code effect(const Expr* e, const Env* env, Code next) {
    if (e->kind == Kind::prim && e->prim == Prim::require)
      return require_code(e, env, join(), next);
    if (e->kind == Kind::prim && e->prim == Prim::set_car)
      return compile(e->kids[0], env,
                     compile(e->kids[1], env, op(Opcode::RPLACA, next), false),
                     false);
    if (e->kind == Kind::set && !undoable(e))
      return compile(e->kids[0], env,
                     pair_code(e->var, env, op(Opcode::RPLACA, next), e->pos),
                     false);
    if (e->kind == Kind::seq) {
      Code code = next;
      for (auto it = e->kids.rbegin(); it != e->kids.rend(); ++it)
        code = effect(*it, env, code);
      return code;
    }
    return compile(e, env, next, false);
  }

  // Drops the `n` values below the top of S.
  Code drop_below(int n, Code next) {
    if (n == 0) return next;
    Code code = access(std::string(static_cast<std::size_t>(n), 'a'), next);
    for (int i = 0; i < n; ++i) code = op(Opcode::CONS, code);
    return code;
  }

  Code compile(const Expr* e, const Env* env, Code next, bool tail) {
    const Stamp stamp(*this, e->pos);
    switch (e->kind) {
      case Kind::constant:
        if (!readable(e->datum))
          if (const Var* v = lifted_var(e))
            return var_code(v, env, next, e->pos);
        return constant_code(e->datum, next);
      case Kind::ref:
        if (const auto it = substituted_.find(e->var); it != substituted_.end())
          return compile(it->second, env, next, tail);
        return var_code(e->var, env, next, e->pos);
      case Kind::set:
        return set_code(e, env, next);
      case Kind::if_:
        return if_code(e, env, next, tail);
      case Kind::lambda: {
        Frame f(e->params);
        Env inner{&f, env};
        const Stamp in_body(*this, here_.file, procedure_of(e));
        const Code body =
            compile(e->kids[0], &inner, op(Opcode::RTN, kEnd), true);
        if (!e->counted) return push_list(Opcode::LDF, body, next);
        const Code code = push_list(Opcode::LDF, counts_taken(e, body), next);
        counted_[e].push_back({store_.node(code).next, body});
        return code;
      }
      case Kind::seq: {
        Code code = next;
        int dropped = 0;
        for (std::size_t i = 0; i + 1 < e->kids.size(); ++i)
          dropped += residue(e->kids[i]);
        if (!tail) code = drop_below(dropped, code);
        code = compile(e->kids.back(), env, code, tail);
        for (std::size_t i = e->kids.size() - 1; i-- > 0;)
          code = effect(e->kids[i], env, code);
        return code;
      }
      case Kind::call: {
        if (const InPlaceSite* body = site_->body_of(e))
          return inline_call(e, *body, env, next, tail);
        if (e->frameless) return let_in_place(e, env, next, tail);
        if (e->kids[0]->kind == Kind::lambda) {
          // A let's body is shown as part of the procedure around it.
          const std::string_view around = map_.proc(here_);
          if (!around.empty()) name_lambda(e->kids[0], std::string(around));
          const std::vector<Var*>& params = e->kids[0]->params;
          for (std::size_t i = 1; i < e->kids.size() && i <= params.size(); ++i)
            name_lambda(e->kids[i], params[i - 1]->name);
        }
        // The arguments from the last to the first, then the procedure.
        // A lambda called where it stands (a let) is a frame, not a call.
        const bool frame = e->kids[0]->kind == Kind::lambda;
        Code code = e->checked ? checked_call(e, env, next)
                               : compile(e->kids[0], env,
                                         frame ? op(Opcode::AP, next)
                                               : call_op(Opcode::AP, next),
                                         false);
        for (std::size_t i = 1; i < e->kids.size(); ++i)
          code = compile(e->kids[i], env, op(Opcode::CONS, code), false);
        return ldc_nil(code);
      }
      case Kind::prim:
        return prim_code(e, env, next, tail);
      case Kind::letrec: {
        std::vector<Var*> vars = e->vars;
        std::vector<Expr*> inits(e->kids.begin(), e->kids.end() - 1);
        Frame f(vars);
        Env inner{&f, env};
        Code body =
            compile(e->kids.back(), &inner, op(Opcode::RTN, kEnd), true);
        return frame_of_definitions(vars, inits, &inner, body, next);
      }
      case Kind::amb:
        return amb_code(e, env, next, tail);
      case Kind::all_of:
        return all_of_code(e, env, next);
      case Kind::delay: {
        Code body = compile(e->kids[0], env, op(Opcode::UPD, kEnd), true);
        return push_list(Opcode::LDE, body, next);
      }
    }
    return next;
  }

  // A check made, and the code of a lambda that begins with its counts.
  struct CheckSite {
    const Expr* call;
    Code before;  // the node after which the check begins, or kEnd
    Code ap;      // the call's $ap, where the list goes on without it
  };
  struct CountedCode {
    Code item;  // the $ldf's list item
    Code body;  // the code after the counts
  };

  // ---- the checks of a call's count of arguments (count_checks.h)

  // The code of a lambda that may be called through a value begins with
  // $ldc of the counts it takes, a list whose element k is a pair when it
  // takes k arguments: (0 0 (nil)) for two, a pair up to the largest count
  // a checked call gives for a procedure of the whole argument list. The
  // value stays on the callee's S, below everything it computes.
  Code counts_taken(const Expr* lambda, Code body) {
    Datum counts;
    Datum pair;
    Datum nil;
    nil.kind = Datum::Kind::symbol;
    nil.name = "nil";
    pair.items.push_back(nil);
    Datum zero;
    zero.kind = Datum::Kind::integer;
    if (!lambda->params.empty() && lambda->params[0]->whole_frame) {
      counts.items.assign(static_cast<std::size_t>(program_.most_checked) + 1,
                          pair);
    } else {
      counts.items.assign(lambda->params.size(), zero);
      counts.items.push_back(pair);
    }
    // The code's item points into the arena, which outlives the code.
    arena_.exprs.emplace_back();
    arena_.exprs.back().datum = std::move(counts);
    Item i;
    i.kind = Item::Kind::datum;
    i.datum = &arena_.exprs.back().datum;
    return op(Opcode::LDC, push(std::move(i), body));
  }

  // With the argument list on S, the procedure's closure twice, and then
  // from one of them the element of its counts for this call's count and
  // that element's car, which fails in an accessor unless the procedure
  // takes the count; the value found is dropped and $ap makes the call.
  // The accessors are marked as instructions of the call, so that the
  // report of their failure reads the closure and the argument list below
  // them as a call with the wrong count. A procedure found by more than a
  // variable's read is kept in a frame of its own, (procedure . arguments),
  // while the check reads it.
  Code checked_call(const Expr* call, const Env* env, Code next) {
    const Expr* fn = call->kids[0];
    const std::string steps =
        "ada" + std::string(call->kids.size() - 1, 'd') + "aa";
    auto check = [&](Code after) {
      const Code code = access(steps, after);
      for (Code c = code; c != after; c = store_.node(c).next)
        store_.mark_call(c);
      return code;
    };
    if (fn->kind == Kind::ref) {
      const Code ap = call_op(Opcode::AP, next);
      const Code copy =
          compile(fn, env, check(op(Opcode::CONS, op(Opcode::CDR, ap))), false);
      const Code code = compile(fn, env, copy, false);
      Code before = code;
      while (store_.node(before).next != copy)
        before = store_.node(before).next;
      check_sites_.push_back({call, before, ap});
      return code;
    }
    check_sites_.push_back({call, kEnd, kEnd});
    Code body =
        check(op(Opcode::CONS,
                 op(Opcode::CDR, call_op(Opcode::AP, op(Opcode::RTN, kEnd)))));
    body = ld(0, 0, ld(0, 0, body));
    body = ldf_nil(access("dad", body));
    return compile(
        fn, env,
        op(Opcode::CONS, push_list(Opcode::LDF, body, op(Opcode::AP, next))),
        false);
  }

  // Whether the check of `site` may be left out: each procedure it may
  // call that does not take its count takes more arguments and begins by
  // reading one that the call does not give, where it fails at once in
  // the words of a frame that lacks the variable (a call with too few
  // arguments), as it did before calls were checked.
  bool check_left_out(const CheckSite& site) const {
    if (site.before == kEnd) return false;
    const std::size_t given = site.call->kids.size() - 1;
    const auto callees = checks_.callees.find(site.call);
    if (callees == checks_.callees.end()) return false;
    for (const Expr* lambda : callees->second) {
      if ((!lambda->params.empty() && lambda->params[0]->whole_frame) ||
          lambda->params.size() == given)
        continue;
      if (lambda->params.size() < given) return false;
      const auto codes = counted_.find(lambda);
      if (codes == counted_.end()) return false;
      for (const CountedCode& c : codes->second) {
        const CodeStore::Node& first = store_.node(c.body);
        if (first.item.kind != Item::Kind::sign || first.item.op != Opcode::LD)
          return false;
        const Item& place = store_.node(first.next).item;
        if (place.frame != 0 || place.element < static_cast<int>(given))
          return false;
      }
    }
    return true;
  }

  // The checks that may be left out are, and a lambda that no check
  // left reads the counts of no longer begins with them.
  void settle_checks() {
    std::unordered_set<const Expr*> read;
    for (const CheckSite& site : check_sites_) {
      if (check_left_out(site)) {
        store_.relink(site.before, site.ap);
        continue;
      }
      const auto callees = checks_.callees.find(site.call);
      if (callees != checks_.callees.end())
        read.insert(callees->second.begin(), callees->second.end());
    }
    if (checks_.every_lambda_counted) return;
    for (const auto& [lambda, codes] : counted_)
      if (read.count(lambda) == 0)
        for (const CountedCode& c : codes) store_.relink_list(c.item, c.body);
  }

  // ---- calls compiled in place, as decided (in_place.h)

  // The values of the unused variables from the last to the first, as a
  // let's arguments are found, then the body in the frame around the let.
  Code let_in_place(const Expr* call, const Env* env, Code next, bool tail) {
    const Expr* lambda = call->kids[0];
    std::vector<const Expr*> effects;
    int dropped = 0;
    for (std::size_t i = 1; i < call->kids.size(); ++i) {
      const Var* p = lambda->params[i - 1];
      if (p->read_in_place) {
        substituted_[p] = call->kids[i];
      } else {
        effects.push_back(call->kids[i]);
        dropped += residue(call->kids[i]);
      }
    }
    Code code = tail ? next : drop_below(dropped, next);
    code = compile(lambda->kids[0], env, code, tail);
    for (const Var* p : lambda->params) substituted_.erase(p);
    for (const Expr* x : effects) code = effect(x, env, code);
    return code;
  }

  // The body of the procedure `body.callee`, its parameters read as the
  // call's arguments.
  Code inline_call(const Expr* call, const InPlaceSite& body, const Env* env,
                   Code next, bool tail) {
    const Var* callee = body.callee;
    const Expr* lambda = callee->lambda;
    // A library procedure's instructions are at the call, as a built-in's
    // are: its failure is reported there, in the procedure that called it.
    // A procedure of the program keeps its own places.
    const Stamp at_call(*this, call->pos);
    const Stamp in_callee(*this, callee->library ? here_.file : file_of(callee),
                          callee->library ? here_.proc : procedure_of(lambda));
    if (callee->library) ++pinned_;
    for (std::size_t i = 0; i < lambda->params.size(); ++i)
      substituted_[lambda->params[i]] = call->kids[i + 1];
    const InPlaceSite* around = site_;
    site_ = &body;
    Code code = compile(lambda->kids[0], env, next, tail);
    site_ = around;
    if (callee->library) --pinned_;
    for (const Var* p : lambda->params) substituted_.erase(p);
    return code;
  }

  // $dum, the frame of the definitions built with the closures in place
  // and () for each value, $rap of a body that first stores the values,
  // in order, into their places; so each value sees the ones before it.
  Code frame_of_definitions(const std::vector<Var*>& vars,
                            const std::vector<Expr*>& inits, const Env* inner,
                            Code body, Code next) {
    for (std::size_t k = 0; k < vars.size(); ++k)
      name_lambda(inits[k], vars[k]->name);
    body = store_values(vars, inits, inner, body);
    Code code = push_list(Opcode::LDF, body, op(Opcode::RAP, next));
    for (std::size_t k = 0; k < vars.size(); ++k) {
      const Stamp in_file(*this, file_of(vars[k]), here_.proc);
      if (inits[k]->kind == Kind::lambda || built_in_frame(inits[k]))
        code = compile(inits[k], inner, op(Opcode::CONS, code), false);
      else
        code = ldc_nil(op(Opcode::CONS, code));
    }
    return op(Opcode::DUM, ldc_nil(code));
  }

  // A lifted constant reads nothing of the frame: it is built with the
  // closures, where the frame's list is made, instead of stored after.
  bool built_in_frame(const Expr* init) const {
    for (const Lifted& c : lifted_)
      if (c.init == init) return true;
    return false;
  }

  // The values of the definitions stored into their places, in order. A
  // cursor, the pair of the frame last stored into, waits in a frame of its
  // own while each value is found, so that each place is reached from the
  // one before it and the code grows with the number of definitions, not
  // with its square. Each store leaves values on S, which the $rtn of the
  // cursor's frame drops.
  //
  // Moving the cursor writes its frame, a write that backtracking does not
  // undo: a choice point made while a value is found, resumed after the
  // cursor moved on, would store the rest one place too far. So from the
  // first value that may leave a choice point on, the cursor rides on S
  // instead, below the value being found, where a choice point saves it;
  // a call whose frame is (value . cursor) then stores the value and
  // returns the next cursor. Before that value, and in a program that
  // never backtracks, no choice point can see the write.
  Code store_values(const std::vector<Var*>& vars,
                    const std::vector<Expr*>& inits, const Env* inner,
                    Code after) {
    std::vector<std::size_t> values;
    for (std::size_t k = 0; k < inits.size(); ++k)
      if (inits[k]->kind != Kind::lambda && !built_in_frame(inits[k]))
        values.push_back(k);
    if (values.empty()) return after;
    std::size_t first_choice = values.size();
    if (program_.backtracks)
      for (std::size_t i = 0;
           i < values.size() && first_choice == values.size(); ++i)
        if (!pure(inits[values[i]])) first_choice = i;
    Frame cursor({nullptr});
    Env held{&cursor, inner};
    Code code = op(Opcode::RTN, kEnd);
    for (std::size_t i = values.size(); i-- > 0;) {
      const std::size_t k = values[i];
      const std::size_t from = i == 0 ? 0 : values[i - 1];
      const std::string steps(k - from, 'd');
      if (i >= first_choice) {
        // S = (value cursor ...) becomes (cursor ...): the frame
        // (value . cursor), whose cdr is the cursor, stores the value.
        Code store =
            ld(0, 0,
               ldf_nil(access("dad" + steps,
                              op(Opcode::RPLACA, op(Opcode::RTN, kEnd)))));
        code = op(Opcode::CONS,
                  push_list(Opcode::LDF, store, op(Opcode::AP, code)));
      } else {
        // S = (pair value ...): the value stored, then the pair becomes
        // the cursor.
        code = ldf_nil(access("da", op(Opcode::RPLACA, code)));
        code = ld(0, 0, access(steps, op(Opcode::RPLACA, code)));
      }
      const Stamp in_file(*this, file_of(vars[k]), here_.proc);
      code = compile(inits[k], &held, code, false);
      // The cursor moves onto S before the first value that may choose.
      if (i == first_choice) code = ld(0, 0, code);
    }
    // The cursor starts at the frame's first pair.
    Code call = push_list(Opcode::LDF, code, op(Opcode::AP, after));
    return ldc_nil(ldf_nil(access("da", op(Opcode::CONS, call))));
  }

  Code set_code(const Expr* e, const Env* env, Code next) {
    if (!undoable(e))
      return compile(
          e->kids[0], env,
          pair_code(e->var, env,
                    op(Opcode::RPLACA, op(Opcode::CONS, op(Opcode::CDR, next))),
                    e->pos),
          false);
    // The new value and the old one in a pair; a choice point whose second
    // alternative puts the old value back and fails on.
    const Place p = place(e->var, env, e->pos);
    Code undo =
        op(Opcode::CAR,
           pair_code(e->var, env, op(Opcode::RPLACA, op(Opcode::NON, kEnd)),
                     e->pos));
    Code set = op(
        Opcode::CDR,
        pair_code(e->var, env,
                  op(Opcode::RPLACA, op(Opcode::CONS, op(Opcode::CDR, join()))),
                  e->pos));
    Code code = sor(set, undo, next);
    code = ld(p.frame, p.element, op(Opcode::CONS, code));
    return compile(e->kids[0], env, code, false);
  }

  // The test of an if with its "not"s taken off by swapping the branches.
  static const Expr* test_of(const Expr* c, bool& swapped) {
    swapped = false;
    while (c->kind == Kind::prim && c->prim == Prim::nada) {
      c = c->kids[0];
      swapped = !swapped;
    }
    return c;
  }

  Code if_code(const Expr* e, const Env* env, Code next, bool tail) {
    const Branch a{compile(e->kids[1], env, join(), tail),
                   e->kids[1]->copyable};
    const Branch b{compile(e->kids[2], env, join(), tail),
                   e->kids[2]->copyable};
    return test_code(e->kids[0], env, a, b, next);
  }

  Code require_code(const Expr* e, const Env* env, Code on_true, Code next) {
    return test_code(e->kids[0], env, Branch{on_true, true},
                     Branch{op(Opcode::NON, kEnd), true}, next);
  }

  // A branch of a $sel, and whether it is small enough to stand twice in
  // the code.
  struct Branch {
    Code code;
    bool copied;
  };

  // 1 when `e` is a constant that counts as true, 0 when false, -1 when it
  // is no constant.
  static int known_truth(const Expr* e) {
    if (e->kind == Kind::prim && e->prim == Prim::truth) return 1;
    if (e->kind != Kind::constant) return -1;
    const Datum& d = e->datum;
    const bool false_value = (d.kind == Datum::Kind::boolean && !d.truth) ||
                             d.is_nil() || d.is_symbol("nil");
    return false_value ? 0 : 1;
  }

  // The test `c`, then $sel of the two branches, then `next`. A test that
  // is itself an if with a constant branch, as an and or an or is, goes
  // to the branches from its own test: (if (or p q) a b) is
  // (if p a (if q a b)), without making the true value and testing it.
  Code test_code(const Expr* c, const Env* env, Branch a, Branch b, Code next) {
    bool swapped = false;
    c = test_of(c, swapped);
    if (swapped) std::swap(a, b);
    if (c->kind == Kind::if_) {
      const int p = known_truth(c->kids[1]);
      const int q = known_truth(c->kids[2]);
      // Which branches each arm reaches: an unknown arm reaches both.
      const bool a_twice = (p != 0) && (q != 0);
      const bool b_twice = (p != 1) && (q != 1);
      if ((p >= 0 || q >= 0) && (!a_twice || a.copied) &&
          (!b_twice || b.copied)) {
        auto arm = [&](const Expr* k, int truth) {
          if (truth == 1) return a;
          if (truth == 0) return b;
          const Stamp stamp(*this, k->pos);
          return Branch{test_code(k, env, a, b, join()), false};
        };
        const Branch then_arm = arm(c->kids[1], p);
        const Branch else_arm = arm(c->kids[2], q);
        return test_code(c->kids[0], env, then_arm, else_arm, next);
      }
    }
    return compile(c, env, sel(a.code, b.code, next), false);
  }

  Code amb_code(const Expr* e, const Env* env, Code next, bool tail) {
    if (e->kids.empty()) return op(Opcode::NON, next);
    return amb_tree(e, 0, e->kids.size(), env, next, tail);
  }

  // The alternatives lo..hi-1 of an amb as a balanced tree of $sor, the
  // first half in the first branch: each value is found through about
  // log2 n choice points and left through as many $join, where a chain of
  // $sor, one alternative deeper each, costs n/2 of each on average. The
  // order of the values is the same. The last alternatives are compiled
  // first, as the chain did.
  Code amb_tree(const Expr* e, std::size_t lo, std::size_t hi, const Env* env,
                Code next, bool tail) {
    if (hi - lo == 1) return compile(e->kids[lo], env, next, tail);
    const std::size_t mid = lo + (hi - lo) / 2;
    Code second = amb_tree(e, mid, hi, env, join(), tail);
    return sor(amb_tree(e, lo, mid, env, join(), tail), second, next);
  }

  // A fresh box (()) in a frame of its own; each value of the expression
  // is added to the box's list, read after the value is found, and then
  // fails; when no choice is left the list is turned around in order.
  Code all_of_code(const Expr* e, const Env* env, Code next) {
    Frame box({nullptr});
    Env inner{&box, env};
    Code add = ld(0, 0,
                  op(Opcode::CAR,
                     op(Opcode::CONS,
                        ld(0, 0, op(Opcode::RPLACA, op(Opcode::NON, kEnd))))));
    Code each = compile(e->kids[0], &inner, add, false);
    Code found =
        var_code(program_.found, &inner, op(Opcode::AP, join()), e->pos);
    found = ldc_nil(ldc_nil(
        op(Opcode::CONS, ld(0, 0, op(Opcode::CAR, op(Opcode::CONS, found))))));
    Code body = sor(each, found, op(Opcode::RTN, kEnd));
    Code code = push_list(Opcode::LDF, body, op(Opcode::AP, next));
    return ldc_nil(ldc_nil(ldc_nil(op(Opcode::CONS, op(Opcode::CONS, code)))));
  }

  Code prim_code(const Expr* e, const Env* env, Code next, bool tail) {
    const auto& k = e->kids;
    switch (e->prim) {
      case Prim::cxr:
        return compile(k[0], env, access(e->path, next), false);
      case Prim::cons:
        return binary(e, env, Opcode::CONS, next);
      case Prim::add:
        return commutative(e, env, Opcode::ADD, next);
      case Prim::mul:
        return commutative(e, env, Opcode::MUL, next);
      case Prim::eq:
        return commutative(e, env, Opcode::EQ, next);
      case Prim::sub:
        if (e->first == 1 && !reorderable(k[0], k[1]))
          return compile(
              k[1], env,
              compile(k[0], env,
                      op(Opcode::SUB, ldc_num(-1, op(Opcode::MUL, next))),
                      false),
              false);
        return binary(e, env, Opcode::SUB, next);
      case Prim::div:
        return ordered(e, env, Opcode::DIV, next);
      case Prim::lt:
        return ordered(e, env, Opcode::LT, next);
      case Prim::atom:
        return compile(k[0], env, op(Opcode::ATOM, next), false);
      case Prim::nada:
        return compile(k[0], env, op(Opcode::NADA, next), false);
      case Prim::number:
        return compile(k[0], env, op(Opcode::NUMBER, next), false);
      case Prim::pair:
        return compile(k[0], env, op(Opcode::PAIR, next), false);
      case Prim::symbol:
        return compile(k[0], env, op(Opcode::SYMBOL, next), false);
      case Prim::set_car: {
        Code after = tail ? next : op(Opcode::CONS, op(Opcode::CAR, next));
        return compile(k[0], env,
                       compile(k[1], env, op(Opcode::RPLACA, after), false),
                       false);
      }
      case Prim::force:
        return compile(k[0], env, call_op(Opcode::AP0, next), false);
      case Prim::brk:
        return compile(k[0], env,
                       compile(k[1], env, op(Opcode::BKPT, next), false),
                       false);
      case Prim::fail:
        return op(Opcode::NON, next);
      case Prim::require:
        return require_code(e, env, true_code(e, env, join()), next);
      case Prim::truth:
        return true_code(e, env, next);
      case Prim::remainder:
        if (trivial(k[0]) && trivial(k[1])) {
          // a - (a quotient b) * b, reading a and b again.
          Code code = op(Opcode::MUL, op(Opcode::SUB, next));
          code = compile(k[1], env, code, false);
          code = compile(k[1], env, op(Opcode::DIV, code), false);
          code = compile(k[0], env, code, false);
          return compile(k[0], env, code, false);
        } else {
          Code code = var_code(e->var, env, call_op(Opcode::AP, next), e->pos);
          code = compile(k[0], env, op(Opcode::CONS, code), false);
          code = compile(k[1], env, op(Opcode::CONS, code), false);
          return ldc_nil(code);
        }
    }
    return next;
  }

  // Both operands in the machine's order, kids[0] pushed first.
  Code binary(const Expr* e, const Env* env, Opcode sign, Code next) {
    return compile(e->kids[0], env,
                   compile(e->kids[1], env, op(sign, next), false), false);
  }

  // An operation that does not care which operand is on top: the one
  // that runs first is pushed first, in the written order when that
  // cannot be seen.
  Code commutative(const Expr* e, const Env* env, Opcode sign, Code next) {
    if (e->first == 0 || reorderable(e->kids[0], e->kids[1]))
      return binary(e, env, sign, next);
    return compile(e->kids[1], env,
                   compile(e->kids[0], env, op(sign, next), false), false);
  }

  // An operation whose right operand must run first while the machine
  // wants the left one pushed first: the right one's value waits in a
  // frame of its own while the left one is found.
  Code ordered(const Expr* e, const Env* env, Opcode sign, Code next) {
    if (e->first == 0 || reorderable(e->kids[0], e->kids[1]))
      return binary(e, env, sign, next);
    Frame hold({nullptr});
    Env inner{&hold, env};
    Code body = compile(e->kids[0], &inner,
                        ld(0, 0, op(sign, op(Opcode::RTN, kEnd))), false);
    Code code = push_list(Opcode::LDF, body, op(Opcode::AP, next));
    return ldc_nil(compile(e->kids[1], env, op(Opcode::CONS, code), false));
  }

  CodeStore& store_;
  Arena& arena_;
  const Program& program_;
  const CountChecks& checks_;
  // The checks made, and the codes of the lambdas that begin with their
  // counts, until settle_checks decides which stay.
  std::vector<CheckSite> check_sites_;
  std::unordered_map<const Expr*, std::vector<CountedCode>> counted_;
  SourceMap& map_;
  std::int32_t library_file_;
  SourcePlace here_;
  std::unordered_map<const Expr*, std::string> names_;
  // Where the code stands among the procedures compiled in place, the
  // variables read as the expressions they stand for, and whether it is
  // inside a library procedure compiled in place.
  const InPlaceSite* site_;
  std::unordered_map<const Var*, const Expr*> substituted_;
  int pinned_ = 0;
  std::vector<Lifted> lifted_;
  std::unordered_map<std::string, std::size_t> lifted_index_;
};

}  // namespace

Code generate_program(CodeStore& store, Arena& arena, const Program& program,
                      const CallsInPlace& in_place, const CountChecks& checks,
                      SourceMap& map, std::int32_t library_file) {
  return Generator(store, arena, program, in_place, checks, map, library_file)
      .program();
}

Code generate_constant(CodeStore& store, const Datum& d,
                       const SourcePlace& place, Code next) {
  Arena arena;
  const Program program;
  CallsInPlace in_place;
  in_place.sites.emplace_back();
  const CountChecks checks;
  SourceMap map;
  return Generator(store, arena, program, in_place, checks, map, -1)
      .constant_at(d, place, next);
}

bool machine_reader_takes(const Datum& d) { return Generator::loadable(d); }

}  // namespace secdr::lisp
