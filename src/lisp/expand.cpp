// Expansion of the source into the core: special forms, derived forms
// (let, let*, named let, cond, when, unless, and, or, cons-stream, bodies
// with definitions) and the direct calls of built-in procedures, which
// become the machine's own operations.
#include "lisp/expand.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lisp/builtins.h"
#include "lisp/count_words.h"

namespace secdr::lisp {

// Takes 1 to 255 characters: a lower-case letter first, then lower-case letters, digits and ! - ?
// _. So "x1" and "empty?" pass, while "", "1x", "X" and "a*b" fail. In this file check_quoted
// alone calls it: it limits the symbols of quoted data, not the names of variables.
bool machine_symbol(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  if (name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '!' || c == '-' || c == '?' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

using Kind = Expr::Kind;
// A lexical scope: the names bound by one binding form.
struct Scope {
  // The Vars come from the arena; a Scope merely points at them, so dropping a Scope leaves the
  // expanded code that refers to them intact.
  std::map<std::string, Var*> names;
  // Null ends the chain. Lookup then goes on to the library's tables, which are not Scopes.
  const Scope* outer = nullptr;
};

// Words refused at the head of a call, but only while nothing binds them: a program that defines
// its own apply calls it as usual. Having else and => here means a stray (else 1) outside cond is
// told of as an unknown form, not as an unbound variable.
const std::set<std::string, std::less<>> kSchemeForms = {
    "do",
    "case",
    "define-syntax",
    "let-syntax",
    "letrec-syntax",
    "syntax-rules",
    "quasiquote",
    "unquote",
    "let-values",
    "let*-values",
    "define-values",
    "define-record-type",
    "case-lambda",
    "guard",
    "parameterize",
    "delay-force",
    "make-promise",
    "call/cc",
    "call-with-current-continuation",
    "dynamic-wind",
    "apply",
    "else",
    "=>"};

// Turns datums into Exprs in two passes over each group of definitions: the names are bound first,
// then the values are expanded, so that definitions can refer to later ones. Expansion runs
// through expand, which counts depth, to expand_inner, which picks a constant, a variable, a
// special form's handler or a call; the handlers come back to expand for their parts. load_library
// must run before anything else is expanded, since lookup ends in the tables it fills. Marks made
// on the way (assigned, referenced and quoted names) pile up in members that callers read
// afterwards.
class Expander {
 public:
  // The maker gets a callback, not a table, because internal_ is still empty here; a library name
  // is resolved when the callback is called. The callback holds `this`, so an Expander must stay
  // at the address where it was built.
  explicit Expander(Arena& arena)
      : arena_(arena),
        maker_(arena,
               [this](const std::string& name) { return library_var(name); }),
        builtins_(builtin_table(maker_)) {}

  // Expands a whole program at once. TopLevel takes the other way in, through expand_value, which
  // neither looks for main nor calls pass_builtins_by_arity.
  Program run(const std::vector<Datum>& library,
              const std::vector<Datum>& source) {
    Program program;
    load_library(library, program);
    // Without an outer scope: a name missed here falls through to exports_, which lets a program's
    // definition take precedence over a library procedure of the same name.
    Scope user_scope;
    std::vector<std::pair<Var*, const Datum*>> user_defs;
    collect_definitions(source, user_scope, user_defs, true);
    for (auto& [var, value] : user_defs) {
      Expr* init = expand(*value, &user_scope);
      // Set only where the value expanded directly to a lambda. The check of main below depends on
      // it: (define (main) 1) passes, (define main 5) is refused.
      if (init->kind == Kind::lambda) var->lambda = init;
      program.defs.push_back(var);
      program.inits.push_back(init);
    }
    // A missing main has no place of its own in the source, so the error points at the first form,
    // or at 1:1 when there is none.
    auto main = user_scope.names.find("main");
    if (main == user_scope.names.end())
      error_at(source.empty() ? Pos{1, 1} : source.front().pos,
               "the program defines no main");
    program.main = main->second;
    if (program.main->lambda == nullptr)
      error_at(program.main->pos, "main must be defined as a procedure");
    // Last, because it is handed the program with its definitions and values filled in.
    pass_builtins_by_arity(program, maker_, builtins_);
    return program;
  }

  // The library first, in a scope of its own: its procedures refer to each
  // other and never to the program's names.
  void load_library(const std::vector<Datum>& library, Program& program) {
    // While this is set, lookup reads internal_ in place of exports_ and lambda accepts a bare
    // symbol as its parameter list.
    in_library_ = true;
    Scope library_scope;
    std::vector<std::pair<Var*, const Datum*>> library_defs;
    collect_definitions(library, library_scope, library_defs, true);
    // Before any value is expanded, since builtin_for, variable and set_form decide by this flag,
    // already within the library's own bodies.
    for (auto& [var, value] : library_defs) var->library = true;
    for (auto& [name, var] : library_scope.names) {
      // A name that starts with % stays out of exports_, so the library's code can use %found
      // while the same word in a program is unbound.
      if (name.empty() || name[0] != '%') exports_[name] = var;
      internal_[name] = var;
    }
    // These two are names without a definition: variable puts the empty list in their place, and
    // set! refuses them as it does other library names.
    for (const char* name : {"nil", "the-empty-stream"}) {
      Var* v = arena_.var(name, Pos{});
      v->library = true;
      v->empty_list = true;
      exports_[name] = v;
      internal_[name] = v;
    }
    // The second pass: both tables are complete by now, so a procedure can call one defined
    // further down. The value of a library variable is kept on the Var itself, where run puts the
    // program's in program.inits.
    for (auto& [var, value] : library_defs) {
      var->init = expand(*value, &library_scope);
      if (var->init->kind == Kind::lambda) var->lambda = var->init;
      program.library_defs.push_back(var);
    }
    in_library_ = false;
  }

  // ---- one definition at a time, for TopLevel

  // Whether a definition of `name` at top level would change how other
  // definitions expand: a library name, a special form, a form of Scheme
  // that the language leaves out.
  bool shadows(const std::string& name) const {
    // Asks exports_ and not internal_, because a program cannot reach the % names and so defining
    // one changes nothing for it. "let" answers true by the forms' table and "do" by kSchemeForms.
    return exports_.count(name) != 0 || form_named(name) != nullptr ||
           kSchemeForms.count(name) != 0;
  }
  // The name a define form defines and its value, checked as at top level.
  const Datum& name_of(const Datum& d) { return definition_name(d); }
  // Reads the form's items without checking them, so name_of has to accept the form first.
  const Datum& value_of(const Datum& d) { return definition_value(d); }
  // Expands the value of a top-level definition in `scope`, the scope of
  // every top-level name.
  Expr* expand_value(const Datum& value, const Scope* scope) {
    // An error thrown inside expand skips the decrements on its way out. Without this reset, a
    // session would carry the leftover depth into its next definition and refuse it too early.
    depth_ = 0;
    return expand(value, scope);
  }
  std::vector<std::pair<std::string, Pos>>& quoted_names_made() {
    return quoted_names_;
  }
  // The variables that set! marked assigned, first time each, since the
  // last clear: a definition refused is undone with them.
  std::vector<Var*>& newly_assigned() { return newly_assigned_; }
  // Every variable of the program's own that a name resolved to, in the
  // order of the expansion, since the last clear.
  std::vector<Var*>& referenced() { return referenced_; }

  // Needs the library loaded: before that, library_var finds no entry and throws
  // std::out_of_range.
  Var* found() const { return library_var("%found"); }

  const std::vector<std::pair<std::string, Pos>>& quoted_names() const {
    return quoted_names_;
  }

 private:
  // ---- names

  Var* lookup(const std::string& name, const Scope* scope) const {
    // From the innermost scope outwards, and the first match wins; the library is asked after all
    // scopes have missed. Null means unbound, and the caller picks the error.
    for (const Scope* s = scope; s != nullptr; s = s->outer) {
      auto it = s->names.find(name);
      if (it != s->names.end()) return it->second;
    }
    if (!in_library_) {
      auto it = exports_.find(name);
      if (it != exports_.end()) return it->second;
    } else {
      auto it = internal_.find(name);
      if (it != internal_.end()) return it->second;
    }
    return nullptr;
  }

  // Goes by the Var and not by the word, so a program's own procedure named like a built-in fails
  // the library test and is called as an ordinary procedure.
  const Builtin* builtin_for(Var* v) const {
    if (v == nullptr || !v->library) return nullptr;
    auto it = builtins_.find(v->name);
    return it == builtins_.end() ? nullptr : &it->second;
  }

  // For names the library must define: a missing one throws std::out_of_range, not a CompileError.
  Var* library_var(const std::string& name) const { return internal_.at(name); }

  // ---- definitions

  static bool is_definition(const Datum& d) {
    // Goes by the word define without a lookup in the scope. That works because bind refuses to
    // bind that word.
    return d.is_proper_list() && !d.items.empty() &&
           d.items[0].is_symbol("define");
  }

  // Checks a define form and gives the datum of its name.
  const Datum& definition_name(const Datum& d) {
    // Both shapes are checked in full here, so definition_value can index the items freely.
    // (define x 1) gives x and (define (f a) a) gives f; (define ((f a) b) a) is refused, as its
    // target does not begin with a symbol.
    if (d.items.size() < 2) error_at(d.pos, "define needs a name and a value");
    const Datum& target = d.items[1];
    if (target.kind == Datum::Kind::symbol) {
      if (d.items.size() != 3)
        error_at(d.pos,
                 "(define " + target.name + " e) takes exactly one expression");
      return target;
    }
    if (target.is_list() && !target.items.empty() &&
        target.items[0].kind == Datum::Kind::symbol) {
      // Two items are the keyword and the target, so the third is the first form of the body.
      if (d.items.size() < 3)
        error_at(d.pos, "the body of " + target.items[0].name + " is empty");
      return target.items[0];
    }
    error_at(target.pos, "define needs a name or (name parameter ...)");
  }

  // Shared by definitions, parameters and letrec names. The emplace fails on a name already in
  // this same scope, so (lambda (x x) x) is refused, while hiding a name of an outer scope is
  // allowed.
  void bind(Scope& scope, const Datum& name, Var* var) {
    if (name.name == "define")
      error_at(name.pos, "define cannot be bound: it names a special form");
    if (!scope.names.emplace(name.name, var).second)
      error_at(name.pos, name.name + " is defined twice");
  }

  // The definitions among `forms` (splicing begin), bound in `scope`, with
  // their values kept as lambdas made from the define form.
  void collect_definitions(const std::vector<Datum>& forms, Scope& scope,
                           std::vector<std::pair<Var*, const Datum*>>& out,
                           bool top) {
    collect_definitions(forms.data(), forms.data() + forms.size(), scope, out,
                        top);
  }
  // Pairs each new Var with its value in source order. The values are pointers into the forms or
  // into made_, so the forms must stay in place until the values have been expanded. `top` changes
  // nothing but the wording of the error.
  void collect_definitions(const Datum* first, const Datum* last, Scope& scope,
                           std::vector<std::pair<Var*, const Datum*>>& out,
                           bool top) {
    for (const Datum* p = first; p != last; ++p) {
      const Datum& d = *p;
      if (d.is_proper_list() && !d.items.empty() &&
          d.items[0].is_symbol("begin")) {
        // The items after the keyword join the same scope and list as if written without the
        // begin. An empty (begin) gives an empty range and adds nothing.
        collect_definitions(d.items.data() + 1, d.items.data() + d.items.size(),
                            scope, out, top);
        continue;
      }
      if (!is_definition(d))
        error_at(d.pos, top ? "only definitions may stand at top level"
                            : "a begin among definitions may hold only "
                              "definitions");
      // This call also checks the form, so it has to come before definition_value below.
      const Datum& name = definition_name(d);
      Var* var = arena_.var(name.name, name.pos);
      bind(scope, name, var);
      out.emplace_back(var, &definition_value(d));
    }
  }

  // The value of a define form as a datum: the expression, or a lambda
  // form made from the procedure's parameters and body.
  const Datum& definition_value(const Datum& d) {
    // An expression is returned where it stands. A procedure is rewritten: (define (f x) (g x) x)
    // gives (lambda (x) (g x) x), stored in made_ so that the reference outlives this call.
    if (d.items[1].kind == Datum::Kind::symbol) return d.items[2];
    made_.emplace_back();
    // No kind is set on this datum or on params below, so both rely on a new Datum being a list.
    Datum& lambda = made_.back();
    lambda.pos = d.pos;
    Datum keyword;
    keyword.kind = Datum::Kind::symbol;
    keyword.name = "lambda";
    keyword.pos = d.pos;
    lambda.items.push_back(keyword);
    Datum params;
    params.pos = d.items[1].pos;
    // Skips the procedure's name, the first item of the target.
    params.items.assign(d.items[1].items.begin() + 1, d.items[1].items.end());
    params.tail = d.items[1].tail;
    if (params.items.empty() && params.tail) {
      // (define (f . xs) ...): the parameter list is the symbol xs.
      Datum rest = *params.tail;
      lambda.items.push_back(rest);
    } else {
      // A tail left after named parameters, as in (f a . xs), travels along in params.tail; lambda
      // refuses it with its position.
      lambda.items.push_back(params);
    }
    lambda.items.insert(lambda.items.end(), d.items.begin() + 2, d.items.end());
    return lambda;
  }

  // ---- expressions

  Expr* make(Kind kind, Pos pos) { return maker_.make(kind, pos); }
  Expr* constant(const Datum& d) { return maker_.constant(d); }
  Expr* nil_at(Pos pos) { return maker_.nil_at(pos); }
  Expr* prim(Prim p, Pos pos, Args kids) {
    return maker_.prim(p, pos, std::move(kids));
  }
  Expr* ref(Var* v, Pos pos) { return maker_.ref(v, pos); }
  Expr* call(Expr* fn, Args args, Pos pos) {
    return maker_.call(fn, std::move(args), pos);
  }
  Expr* if_(Pos pos, Expr* c, Expr* a, Expr* b) {
    return maker_.if_(pos, c, a, b);
  }
  // Lets an expression use a value more than once while it is evaluated once; or_pair is the user
  // here.
  Expr* with_temporaries(Pos pos, Args args,
                         const std::function<Expr*(std::vector<Var*>&)>& body) {
    return maker_.with_temporaries(pos, std::move(args), body);
  }

  // Every nested datum passes through here, so depth_ follows the nesting of the source. The
  // derived forms that nest without coming back here (cond, and, or, let*) count their own steps
  // against the same limit.
  Expr* expand(const Datum& d, const Scope* scope) {
    // A depth of exactly kMaxCoreDepth is still accepted; one more level is refused. The limit
    // bounds the recursion of this class.
    if (++depth_ > kMaxCoreDepth)
      error_at(d.pos, "expression nested too deeply");
    Expr* e = expand_inner(d, scope);
    --depth_;
    return e;
  }

  // Sorts by the kind of datum, then by the head of the list. The order of the tests sets the
  // precedence: a program's binding, then a special form, then the refused words of Scheme, then a
  // call.
  Expr* expand_inner(const Datum& d, const Scope* scope) {
    switch (d.kind) {
      case Datum::Kind::integer:
      case Datum::Kind::boolean:
        return constant(d);
      case Datum::Kind::symbol:
        return variable(d, scope);
      case Datum::Kind::list:
        break;
    }
    // An unquoted () stands for itself. Taking it out here also means that a list reaching the
    // lines below has a head.
    if (d.items.empty() && !d.tail) return constant(d);
    if (d.tail) error_at(d.pos, "a call must be a proper list");
    const Datum& head = d.items[0];
    if (head.kind == Datum::Kind::symbol) {
      Var* bound = lookup(head.name, scope);
      // Only a binding of the program's own hides a special form; a library variable of the same
      // name does not.
      const bool shadowed = bound != nullptr && !bound->library;
      if (const Form* form = form_named(head.name); !shadowed && form)
        return special_form(*form, d, scope);
      if (bound == nullptr && kSchemeForms.count(head.name))
        error_at(head.pos,
                 "unknown form: " + head.name + " is not part of the language");
    } else if (head.kind != Datum::Kind::list) {
      // For a head such as the 3 in (3 4). A list may be a head, since ((lambda (x) x) 1) is a
      // valid call.
      error_at(head.pos, "cannot call a constant: it is not a procedure");
    }
    return application(d, scope);
  }

  // A special form's name is reported as such only when nothing binds it, so a variable that hides
  // a form can still be used as a value.
  Expr* variable(const Datum& d, const Scope* scope) {
    Var* v = lookup(d.name, scope);
    if (v == nullptr) {
      if (form_named(d.name) != nullptr)
        error_at(d.pos, d.name + " is a special form, not a value");
      unbound_at(d.pos, d.name);
    }
    if (!v->library) referenced_.push_back(v);
    // Gives the constant in place of a reference, since these variables have no value stored
    // anywhere.
    if (v->empty_list) return nil_at(d.pos);
    return ref(v, d.pos);
  }

  // The operands are expanded left to right and before the head, which sets the order of the
  // entries in referenced_.
  Expr* application(const Datum& d, const Scope* scope) {
    const Datum& head = d.items[0];
    Args args;
    for (std::size_t i = 1; i < d.items.size(); ++i)
      args.push_back(expand(d.items[i], scope));
    if (head.kind == Datum::Kind::symbol) {
      Var* v = lookup(head.name, scope);
      if (const Builtin* b = builtin_for(v)) {
        const int n = static_cast<int>(args.size());
        // A negative max_args means no upper limit. The count is checked here because the rewrite
        // takes the operands as they come; a call of any other procedure is not counted in this
        // function.
        if (n < b->min_args || (b->max_args >= 0 && n > b->max_args))
          error_at(d.pos, takes_words(head.name, b->min_args, b->max_args, n));
        return b->rewrite(d.pos, args);
      }
    }
    // Reached for a procedure of the program, a library procedure without a rewrite, or a head
    // that is itself an expression.
    Expr* fn = expand(head, scope);
    return call(fn, std::move(args), d.pos);
  }

  // ---- special forms

  void arity(const Datum& d, std::size_t min, std::size_t max,
             const char* shape) {
    const std::size_t n = d.items.size() - 1;
    if (n < min || n > max)
      error_at(d.pos, "bad " + d.items[0].name + ": expected " + shape);
  }

  // One special form: its name, the numbers of operands it takes (max -1:
  // any) with the shape a wrong number is told of (none: the handler
  // checks), and the handler that expands it.
  struct Form {
    std::string_view name;
    int min_operands;
    int max_operands;
    const char* shape;
    Expr* (Expander::*handler)(const Datum&, const Scope*);
  };
  // Ends with an entry whose name is empty. form_named and special_form_names stop there, so new
  // forms go before it.
  static const Form kForms[];
  friend std::vector<std::string_view> lisp::special_form_names();

  static const Form* form_named(std::string_view name) {
    // The end mark is never compared, so an empty name finds nothing.
    for (const Form* f = kForms; !f->name.empty(); ++f)
      if (f->name == name) return f;
    return nullptr;
  }

  // Counts operands without the keyword: (if a) has one, below the two that "if" needs. After this
  // check a handler may index the operands its row guarantees; let and define, without a shape,
  // must look for themselves.
  Expr* special_form(const Form& form, const Datum& d, const Scope* scope) {
    if (form.shape != nullptr) {
      const auto n = static_cast<int>(d.items.size() - 1);
      if (n < form.min_operands ||
          (form.max_operands >= 0 && n > form.max_operands))
        error_at(d.pos, "bad " + d.items[0].name + ": expected " + form.shape);
    }
    return (this->*form.handler)(d, scope);
  }

  // The symbols are checked before the constant is built, and noted in quoted_names_ on the way.
  Expr* quote_form(const Datum& d, const Scope*) {
    check_quoted(d.items[1]);
    return constant(d.items[1]);
  }

  Expr* if_form(const Datum& d, const Scope* scope) {
    Expr* c = expand(d.items[1], scope);
    Expr* a = expand(d.items[2], scope);
    // Four items are the keyword, test, then and else. With three the else is missing and the
    // empty list takes its place.
    Expr* b = d.items.size() == 4 ? expand(d.items[3], scope) : nil_at(d.pos);
    return if_(d.pos, c, a, b);
  }

  // Reached only where define stands as an expression, because collect_definitions and body take
  // the permitted ones without expanding them. It has no return since error_at does not come back.
  Expr* define_form(const Datum& d, const Scope*) {
    error_at(d.pos,
             "define is allowed only at top level and at the start of a "
             "body");
  }

  // The parameters are item 1 and the body starts at item 2.
  Expr* lambda_form(const Datum& d, const Scope* scope) {
    return lambda(d.items[1], d.items, 2, scope, d.pos);
  }

  // A begin used as an expression. Those that hold definitions at top level or at the start of a
  // body are spliced before they get here, so a define found now is misplaced.
  Expr* begin_form(const Datum& d, const Scope* scope) {
    Expr* e = make(Kind::seq, d.pos);
    for (std::size_t i = 1; i < d.items.size(); ++i) {
      if (is_definition(d.items[i]))
        error_at(d.items[i].pos,
                 "define is allowed only at top level and at the start of "
                 "a body");
      e->kids.push_back(expand(d.items[i], scope));
    }
    return e;
  }

  // Serves both set! and permanent-set!, told apart by the keyword alone.
  Expr* set_form(const Datum& d, const Scope* scope) {
    const std::string& k = d.items[0].name;
    const Datum& name = d.items[1];
    if (name.kind != Datum::Kind::symbol)
      error_at(name.pos, k + " needs a variable name");
    Var* v = lookup(name.name, scope);
    if (v == nullptr) unbound_at(name.pos, name.name);
    if (v->library)
      error_at(name.pos, "cannot assign the built-in " + name.name);
    referenced_.push_back(v);
    // Noted only at the change from unassigned to assigned. Undoing a refused definition by this
    // list therefore leaves alone the variables that an earlier definition had already marked.
    if (!v->assigned) newly_assigned_.push_back(v);
    v->assigned = true;
    Expr* e = make(Kind::set, d.pos);
    e->var = v;
    // The one difference between the two forms; the variable counts as assigned either way.
    e->permanent = k == "permanent-set!";
    e->kids.push_back(expand(d.items[2], scope));
    return e;
  }

  Expr* cond_form(const Datum& d, const Scope* scope) {
    return cond(d, 1, scope);
  }

  // Serves when and unless, which differ in the branch that gets the body: (unless t a b) becomes
  // an if of t with the empty list first and the sequence a, b second.
  Expr* when_form(const Datum& d, const Scope* scope) {
    const Pos pos = d.pos;
    Expr* c = expand(d.items[1], scope);
    Expr* body = make(Kind::seq, pos);
    for (std::size_t i = 2; i < d.items.size(); ++i)
      body->kids.push_back(expand(d.items[i], scope));
    return d.items[0].name == "when" ? if_(pos, c, body, nil_at(pos))
                                     : if_(pos, c, nil_at(pos), body);
  }

  Expr* and_form(const Datum& d, const Scope* scope) {
    return and_(d, 1, scope);
  }

  Expr* or_form(const Datum& d, const Scope* scope) { return or_(d, 1, scope); }

  // (amb) without operands is accepted and gives a node without kids.
  Expr* amb_form(const Datum& d, const Scope* scope) {
    Expr* e = make(Kind::amb, d.pos);
    for (std::size_t i = 1; i < d.items.size(); ++i)
      e->kids.push_back(expand(d.items[i], scope));
    return e;
  }

  Expr* one_kid_form(const Datum& d, const Scope* scope) {
    // The table sends two keywords here, so whatever is not delay is all-of.
    Expr* e =
        make(d.items[0].name == "delay" ? Kind::delay : Kind::all_of, d.pos);
    e->kids.push_back(expand(d.items[1], scope));
    return e;
  }

  // The first part is expanded as an ordinary operand and the rest is wrapped in a delay, so it is
  // not computed when the pair is made.
  Expr* cons_stream_form(const Datum& d, const Scope* scope) {
    Expr* head = expand(d.items[1], scope);
    Expr* rest = make(Kind::delay, d.items[2].pos);
    rest->kids.push_back(expand(d.items[2], scope));
    // The rest comes before the first part in the operands of this primitive; swapping them would
    // build the pair the wrong way round.
    return prim(Prim::cons, d.pos, {rest, head});
  }

  // Makes one scope for the parameters and expands the body inside it. let and named let also come
  // here with a parameter list they put together, so duplicate names in their bindings are caught
  // by the same bind.
  Expr* lambda(const Datum& params, const std::vector<Datum>& forms,
               std::size_t body_start, const Scope* scope, Pos pos) {
    Expr* e = make(Kind::lambda, pos);
    auto frame = std::make_unique<Scope>();
    frame->outer = scope;
    if (params.kind == Datum::Kind::symbol) {
      if (!in_library_)
        error_at(params.pos,
                 "a procedure takes a fixed number of arguments: write "
                 "(lambda (parameter ...) body ...)");
      Var* v = arena_.var(params.name, params.pos);
      // Tells this variable from an ordinary single parameter, since params holds one entry in
      // both cases.
      v->whole_frame = true;
      bind(*frame, params, v);
      e->params.push_back(v);
    } else {
      if (!params.is_list()) error_at(params.pos, "bad parameter list");
      if (params.tail)
        error_at(params.tail->pos,
                 "a procedure takes a fixed number of arguments: rest "
                 "parameters are not supported");
      for (const Datum& p : params.items) {
        if (p.kind != Datum::Kind::symbol)
          error_at(p.pos, "a parameter must be a name");
        Var* v = arena_.var(p.name, p.pos);
        bind(*frame, p, v);
        e->params.push_back(v);
      }
    }
    // The parameters must all be bound before this, or the body would resolve their names further
    // out.
    e->kids.push_back(body(forms, body_start, frame.get(), pos));
    // Moving the owner does not move the Scope, so links to it from scopes made inside the body
    // stay valid.
    scopes_.push_back(std::move(frame));
    return e;
  }

  // A body: definitions at its start, then one or more expressions. The
  // definitions become one letrec* of their own.
  Expr* body(const std::vector<Datum>& forms, std::size_t start,
             const Scope* scope, Pos pos) {
    // Copies of the leading definitions. The vector is filled completely before
    // collect_definitions takes pointers into it; growing it later would leave them dangling.
    std::vector<Datum> defs;
    std::size_t i = start;
    // Stops at the first form that is neither a define nor a begin whose first item is one. In
    // (lambda () (define a 1) (begin (define b 2)) a) it starts at item 2, takes two forms and
    // stops with i at 4.
    for (; i < forms.size(); ++i) {
      if (is_definition(forms[i]))
        defs.push_back(forms[i]);
      else if (forms[i].is_proper_list() && forms[i].items.size() > 1 &&
               forms[i].items[0].is_symbol("begin") &&
               is_definition(forms[i].items[1]))
        defs.push_back(forms[i]);
      else
        break;
    }
    const Scope* inner = scope;
    std::unique_ptr<Scope> def_scope;
    std::vector<std::pair<Var*, const Datum*>> bindings;
    if (!defs.empty()) {
      // First, so that an expression inside a begin of definitions is
      // named where it stands.
      def_scope = std::make_unique<Scope>();
      def_scope->outer = scope;
      collect_definitions(defs, *def_scope, bindings, false);
      inner = def_scope.get();
    }
    // Must precede the use of forms[i] below, which does not exist when the body holds nothing but
    // definitions.
    if (i == forms.size())
      error_at(defs.empty() ? pos : defs.back().pos,
               "a body needs an expression after its definitions");
    Expr* seq = make(Kind::seq, forms[i].pos);
    for (; i < forms.size(); ++i) {
      if (is_definition(forms[i]))
        error_at(forms[i].pos,
                 "a definition must come before the expressions "
                 "of its body");
      // The expressions are expanded before the values of the definitions, so their names come
      // first in referenced_ and quoted_names_, and the definitions' lambda fields are not yet set
      // at this point.
      seq->kids.push_back(expand(forms[i], inner));
    }
    // A single expression stands for itself, without a sequence around it.
    Expr* result = seq->kids.size() == 1 ? seq->kids[0] : seq;
    if (!defs.empty()) {
      // In a letrec node kids[i] is the value of vars[i], and one more kid at the end is the body.
      // named_let and letrec build the same layout.
      Expr* lr = make(Kind::letrec, pos);
      for (auto& [var, value] : bindings) {
        Expr* init = expand(*value, inner);
        if (init->kind == Kind::lambda) var->lambda = init;
        lr->vars.push_back(var);
        lr->kids.push_back(init);
      }
      lr->kids.push_back(result);
      result = lr;
      scopes_.push_back(std::move(def_scope));
    }
    return result;
  }

  // ((name value) ...) of let, let* and letrec.
  std::vector<std::pair<const Datum*, const Datum*>> bindings(
      const Datum& list, const std::string& form) {
    // Gives pointers into `list`, which must outlive them. Each binding needs exactly a name and a
    // value. Repeated names are not looked for here: bind refuses them for let and letrec, and
    // let* allows them.
    if (!list.is_proper_list())
      error_at(list.pos, "bad " + form + ": expected ((name value) ...)");
    std::vector<std::pair<const Datum*, const Datum*>> out;
    for (const Datum& b : list.items) {
      if (!b.is_proper_list() || b.items.size() != 2 ||
          b.items[0].kind != Datum::Kind::symbol)
        error_at(b.pos, "bad " + form + " binding: expected (name value)");
      out.emplace_back(&b.items[0], &b.items[1]);
    }
    return out;
  }

  // Becomes a call of a lambda: (let ((x 1)) x) is ((lambda (x) x) 1). A symbol in place of the
  // bindings makes it a named let.
  Expr* let(const Datum& d, const Scope* scope) {
    const Pos pos = d.pos;
    if (d.items.size() >= 2 && d.items[1].kind == Datum::Kind::symbol)
      return named_let(d, scope);
    if (d.items.size() < 3)
      error_at(pos, "bad let: expected (let ((name value) ...) body ...)");
    auto bs = bindings(d.items[1], "let");
    // Nothing to bind, so the body is expanded in place and no call is made.
    if (bs.empty()) {
      auto inner = std::make_unique<Scope>();
      inner->outer = scope;
      Expr* e = body(d.items, 2, inner.get(), pos);
      scopes_.push_back(std::move(inner));
      return e;
    }
    Args args;
    Datum params;
    params.pos = d.items[1].pos;
    for (auto& [name, value] : bs) {
      // In the outer scope, so a value cannot see the names bound beside it: in (let ((x 1) (y x))
      // y) the x is an outer one.
      args.push_back(expand(*value, scope));
      params.items.push_back(*name);
    }
    Expr* fn = lambda(params, d.items, 2, scope, pos);
    // lambda makes one parameter per name in the same order, so args[i] is the value of params[i].
    // A parameter whose value is a known lambda gets it recorded, as a definition does.
    for (std::size_t i = 0; i < args.size(); ++i)
      if (args[i]->kind == Kind::lambda) fn->params[i]->lambda = args[i];
    return call(fn, std::move(args), pos);
  }

  // (let loop ((i 0)) (loop i)) becomes a letrec that binds loop to (lambda (i) (loop i)) and has
  // (loop 0) as its body.
  Expr* named_let(const Datum& d, const Scope* scope) {
    const Pos pos = d.pos;
    if (d.items.size() < 4)
      error_at(pos, "bad let: expected (let name ((name value) ...) body ...)");
    const Datum& name = d.items[1];
    auto bs = bindings(d.items[2], "let");
    Args args;
    Datum params;
    params.pos = d.items[2].pos;
    for (auto& [n, value] : bs) {
      // Expanded before the loop's name is bound and in the outer scope, so the starting values
      // cannot refer to the loop.
      args.push_back(expand(*value, scope));
      params.items.push_back(*n);
    }
    auto loop_scope = std::make_unique<Scope>();
    loop_scope->outer = scope;
    Var* loop = arena_.var(name.name, name.pos);
    bind(*loop_scope, name, loop);
    // The parameters get a scope inside loop_scope, so a parameter with the loop's own name hides
    // it in the body.
    Expr* fn = lambda(params, d.items, 3, loop_scope.get(), pos);
    loop->lambda = fn;
    Expr* lr = make(Kind::letrec, pos);
    lr->vars.push_back(loop);
    lr->kids.push_back(fn);
    lr->kids.push_back(call(ref(loop, name.pos), std::move(args), pos));
    scopes_.push_back(std::move(loop_scope));
    return lr;
  }

  Expr* let_star(const Datum& d, const Scope* scope) {
    auto bs = bindings(d.items[1], "let*");
    return let_star_from(d, bs, 0, scope);
  }

  // Binds the k-th name by a lambda of one parameter whose body is the rest of the bindings, and
  // calls it with the value. Each name has a scope to itself, so (let* ((x 1) (x (+ x 1))) x) is
  // valid: the second value sees the first x and the result is 2.
  Expr* let_star_from(
      const Datum& d,
      const std::vector<std::pair<const Datum*, const Datum*>>& bs,
      std::size_t k, const Scope* scope) {
    auto inner = std::make_unique<Scope>();
    inner->outer = scope;
    // All names are bound, or there were none, and the body follows.
    if (k == bs.size()) {
      Expr* e = body(d.items, 2, inner.get(), d.pos);
      scopes_.push_back(std::move(inner));
      return e;
    }
    // Each binding nests one lambda deeper without passing through expand, so a long list has to
    // be counted here.
    if (++depth_ > kMaxCoreDepth)
      error_at(bs[k].first->pos, "expression nested too deeply");
    // In `scope`, which holds the earlier names but not this one.
    Expr* value = expand(*bs[k].second, scope);
    Expr* fn = make(Kind::lambda, bs[k].first->pos);
    Var* v = arena_.var(bs[k].first->name, bs[k].first->pos);
    inner->names[v->name] = v;
    fn->params.push_back(v);
    fn->kids.push_back(let_star_from(d, bs, k + 1, inner.get()));
    scopes_.push_back(std::move(inner));
    --depth_;
    return call(fn, {value}, bs[k].first->pos);
  }

  // Serves letrec and letrec* alike: all names are bound first, then the values are expanded in
  // the order written, each able to refer to all the names.
  Expr* letrec(const Datum& d, const Scope* scope) {
    const std::string& form = d.items[0].name;
    auto bs = bindings(d.items[1], form);
    auto inner = std::make_unique<Scope>();
    inner->outer = scope;
    Expr* lr = make(Kind::letrec, d.pos);
    for (auto& [name, value] : bs) {
      Var* v = arena_.var(name->name, name->pos);
      bind(*inner, *name, v);
      lr->vars.push_back(v);
    }
    for (std::size_t i = 0; i < bs.size(); ++i) {
      Expr* init = expand(*bs[i].second, inner.get());
      if (init->kind == Kind::lambda) lr->vars[i]->lambda = init;
      lr->kids.push_back(init);
    }
    lr->kids.push_back(body(d.items, 2, inner.get(), d.pos));
    scopes_.push_back(std::move(inner));
    // With nothing bound the letrec node is dropped and the body stands alone.
    if (bs.empty()) return lr->kids.back();
    return lr;
  }

  // Turns the clauses from k on into nested ifs: (cond (a 1) (b) (else 2)) becomes if a then 1,
  // otherwise the value of b when it is true, otherwise 2. Running out of clauses gives the empty
  // list.
  Expr* cond(const Datum& d, std::size_t k, const Scope* scope) {
    if (k == d.items.size()) return nil_at(d.pos);
    const Datum& clause = d.items[k];
    if (!clause.is_proper_list() || clause.items.empty())
      error_at(clause.pos, "bad cond clause: expected (test expression ...)");
    if (++depth_ > kMaxCoreDepth)
      error_at(clause.pos, "expression nested too deeply");
    // A variable named else makes the clause an ordinary one with that variable as its test.
    const bool is_else =
        clause.items[0].is_symbol("else") && lookup("else", scope) == nullptr;
    Expr* result;
    if (is_else) {
      if (k + 1 != d.items.size())
        error_at(clause.pos, "else must be the last clause of cond");
      if (clause.items.size() < 2)
        error_at(clause.pos, "else needs an expression");
      result = sequence(clause, 1, scope);
    } else {
      if (clause.items.size() > 1 && clause.items[1].is_symbol("=>"))
        error_at(clause.items[1].pos, "=> in cond is not supported");
      Expr* test = expand(clause.items[0], scope);
      // The later clauses are expanded before this clause's own expressions, which shows in the
      // order of referenced_.
      Expr* rest = cond(d, k + 1, scope);
      // A clause with a test alone gives the test's value, which is what or_pair does with two
      // expressions.
      if (clause.items.size() == 1)
        result = or_pair(clause.pos, test, rest);
      else
        result = if_(clause.pos, test, sequence(clause, 1, scope), rest);
    }
    --depth_;
    return result;
  }

  // Needs at least one item at `start`; cond makes sure of it before both calls.
  Expr* sequence(const Datum& d, std::size_t start, const Scope* scope) {
    if (d.items.size() - start == 1) return expand(d.items[start], scope);
    Expr* e = make(Kind::seq, d.items[start].pos);
    for (std::size_t i = start; i < d.items.size(); ++i)
      e->kids.push_back(expand(d.items[i], scope));
    return e;
  }

  // (and a b c) becomes if a then (if b then c else nil) else nil. The last operand is not tested,
  // so its value is the result; (and) is true.
  Expr* and_(const Datum& d, std::size_t k, const Scope* scope) {
    if (d.items.size() == 1) return prim(Prim::truth, d.pos, {});
    if (k + 1 == d.items.size()) return expand(d.items[k], scope);
    if (++depth_ > kMaxCoreDepth)
      error_at(d.items[k].pos, "expression nested too deeply");
    Expr* test = expand(d.items[k], scope);
    Expr* rest = and_(d, k + 1, scope);
    --depth_;
    return if_(d.items[k].pos, test, rest, nil_at(d.items[k].pos));
  }

  // Folds from the right: (or a b c) pairs a with the result of (or b c). The last operand stands
  // as it is, and (or) is the empty list.
  Expr* or_(const Datum& d, std::size_t k, const Scope* scope) {
    if (d.items.size() == 1) return nil_at(d.pos);
    if (k + 1 == d.items.size()) return expand(d.items[k], scope);
    if (++depth_ > kMaxCoreDepth)
      error_at(d.items[k].pos, "expression nested too deeply");
    Expr* test = expand(d.items[k], scope);
    Expr* rest = or_(d, k + 1, scope);
    --depth_;
    return or_pair(d.items[k].pos, test, rest);
  }

  // True for the primitives marked as tests, whose true value or_pair may write as the constant
  // truth.
  static bool is_test(const Expr* e) {
    return e->kind == Kind::prim && traits(e->prim).test;
  }

  // (or a b): a's value when it is true, else b's. A test's true value is
  // the machine's truth and a variable can be read twice; anything else is
  // held in a temporary.
  Expr* or_pair(Pos pos, Expr* a, Expr* b) {
    // Decided at once: (or #f x) is x, and (or 5 x) is 5. The operand dropped has been expanded
    // already, so the names it uses stay in the lists of references and quoted names.
    if (a->kind == Kind::constant) {
      const Datum& d = a->datum;
      const bool false_value = (d.kind == Datum::Kind::boolean && !d.truth) ||
                               d.is_nil() || d.is_symbol("nil");
      return false_value ? b : a;
    }
    if (is_test(a)) return if_(pos, a, prim(Prim::truth, pos, {}), b);
    if (a->kind == Kind::ref) return if_(pos, a, ref(a->var, a->pos), b);
    // The names in b were resolved before this temporary was made, so it cannot capture any of
    // them.
    Expr* call_node = with_temporaries(pos, {a}, [&](std::vector<Var*>& t) {
      return if_(pos, ref(t[0], pos), ref(t[0], pos), b);
    });
    return call_node;
  }

  // Quoted data: every symbol must be one the machine's reader takes.
  void check_quoted(const Datum& d) {
    // A stack of its own in place of recursion, since quoted data is not counted by depth_ and may
    // nest deeply.
    std::vector<const Datum*> work{&d};
    while (!work.empty()) {
      const Datum* x = work.back();
      work.pop_back();
      if (x->kind == Datum::Kind::symbol) {
        if (!machine_symbol(x->name)) {
          // Asked first so that a symbol that is merely too long is not told of wrong characters.
          if (x->name.size() > 255)
            error_at(x->pos,
                     "the machine cannot read a quoted symbol of more "
                     "than 255 characters");
          error_at(x->pos, "the machine cannot read the quoted symbol " +
                               x->name +
                               ": a symbol must begin with a letter and go "
                               "on with letters, digits and ! - ? _");
        }
        // nil is left out, since or_pair too treats the quoted symbol as the empty list.
        if (x->name != "nil") quoted_names_.emplace_back(x->name, x->pos);
      } else if (x->kind == Datum::Kind::list) {
        // Pushed in reverse so that names are noted in source order: for (a b . c) the stack
        // receives c, b, a and gives back a, b, c.
        if (x->tail) work.push_back(x->tail.get());
        for (auto it = x->items.rbegin(); it != x->items.rend(); ++it)
          work.push_back(&*it);
      }
    }
  }

  Arena& arena_;
  // Declared before builtins_, because members are built in this order and the table of built-ins
  // is made from the maker.
  CoreMaker maker_;
  bool in_library_ = false;
  // The library names a program can see. internal_ has the same entries and the % names besides.
  std::map<std::string, Var*> exports_;
  std::map<std::string, Var*> internal_;
  std::map<std::string, Builtin> builtins_;
  // A deque, because references to its elements stay valid as more are added at the end;
  // definition_value hands such references out.
  std::deque<Datum> made_;
  // Keeps finished scopes alive as long as the expander, for the outer pointers that lead to them.
  std::vector<std::unique_ptr<Scope>> scopes_;
  std::vector<std::pair<std::string, Pos>> quoted_names_;
  std::vector<Var*> newly_assigned_;
  std::vector<Var*> referenced_;
  // The current nesting, raised and lowered by expand and by the forms that recurse on their own.
  int depth_ = 0;
};

// The special forms. A name here is a form wherever no binding of the
// program's own shadows it.
const Expander::Form Expander::kForms[] = {
    {"quote", 1, 1, "(quote datum)", &Expander::quote_form},
    {"if", 2, 3, "(if test then [else])", &Expander::if_form},
    {"define", 0, -1, nullptr, &Expander::define_form},
    {"lambda", 2, -1, "(lambda (parameter ...) body ...)",
     &Expander::lambda_form},
    {"begin", 1, -1, "(begin expression ...)", &Expander::begin_form},
    {"set!", 2, 2, "(set! name expression)", &Expander::set_form},
    {"permanent-set!", 2, 2, "(permanent-set! name expression)",
     &Expander::set_form},
    // let checks its own shape: a name after it makes a named let.
    {"let", 0, -1, nullptr, &Expander::let},
    {"let*", 2, -1, "(let* ((name value) ...) body ...)", &Expander::let_star},
    {"letrec", 2, -1, "(letrec ((name value) ...) body ...)",
     &Expander::letrec},
    {"letrec*", 2, -1, "(letrec* ((name value) ...) body ...)",
     &Expander::letrec},
    {"cond", 0, -1, "(cond (test expression ...) ...)", &Expander::cond_form},
    {"when", 2, -1, "(when test expression ...)", &Expander::when_form},
    {"unless", 2, -1, "(unless test expression ...)", &Expander::when_form},
    {"and", 0, -1, "(and expression ...)", &Expander::and_form},
    {"or", 0, -1, "(or expression ...)", &Expander::or_form},
    {"amb", 0, -1, "(amb expression ...)", &Expander::amb_form},
    {"all-of", 1, 1, "(all-of expression)", &Expander::one_kid_form},
    {"delay", 1, 1, "(delay expression)", &Expander::one_kid_form},
    {"cons-stream", 2, 2, "(cons-stream first rest)",
     &Expander::cons_stream_form},
    {"", 0, 0, nullptr, nullptr},
};

}  // namespace

// The views point at string literals of the table, so they stay valid after the vector is gone.
std::vector<std::string_view> special_form_names() {
  std::vector<std::string_view> names;
  for (const Expander::Form* f = Expander::kForms; !f->name.empty(); ++f)
    names.push_back(f->name);
  return names;
}

// The Vars of the result live in the arena, so the arena must outlast the Program while the
// expander can go. quoted_names holds the library's names first, then the program's.
Program expand_program(Arena& arena, const std::vector<Datum>& library,
                       const std::vector<Datum>& source) {
  Expander expander(arena);
  Program program = expander.run(library, source);
  program.quoted_names = expander.quoted_names();
  program.found = expander.found();
  return program;
}

// The top level of a session: the expander kept with its library and the
// scope of the top-level names.
struct TopLevel::State {
  explicit State(Arena& arena) : expander(arena) {}
  Expander expander;
  Scope scope;
  Program library;
};

// The library is loaded once and kept. Its quoted names are copied and not cleared, so
// quoted_names() still begins with them until the caller clears the list.
TopLevel::TopLevel(Arena& arena, const std::vector<Datum>& library)
    : state_(std::make_unique<State>(arena)) {
  state_->expander.load_library(library, state_->library);
  state_->library.found = state_->expander.found();
  state_->library.quoted_names = state_->expander.quoted_names_made();
}

// Defined here, where State is a complete type, as the unique_ptr needs in order to delete it.
TopLevel::~TopLevel() = default;

const Program& TopLevel::library() const { return state_->library; }

bool TopLevel::shadows(const std::string& name) const {
  return state_->expander.shadows(name);
}

// Looks at the session's own names; a library name gives null.
Var* TopLevel::find(const std::string& name) const {
  auto it = state_->scope.names.find(name);
  return it == state_->scope.names.end() ? nullptr : it->second;
}

// An existing entry is kept by emplace, and the Var returned is then not the one the name resolves
// to. To rebind a name, forget it first.
Var* TopLevel::declare(Arena& arena, const std::string& name, Pos pos) {
  Var* v = arena.var(name, pos);
  state_->scope.names.emplace(name, v);
  return v;
}

// Binds a Var that already exists under its own name, with the same rule: a name still bound keeps
// its old Var.
void TopLevel::declare_var(Var* var) {
  state_->scope.names.emplace(var->name, var);
}

// Removes the name alone. The Var stays in the arena, and code expanded earlier goes on referring
// to it; a name that is not bound is ignored.
void TopLevel::forget(const std::string& name) {
  state_->scope.names.erase(name);
}

const Datum& TopLevel::name_of(const Datum& definition) {
  return state_->expander.name_of(definition);
}

// Takes the whole define form, which name_of must have accepted. The name has to be declared
// beforehand if the value refers to itself, or it is thrown as unbound. Unlike run, this leaves
// the Var's lambda field to the caller.
Expr* TopLevel::expand_value(const Datum& definition) {
  const Datum& value = state_->expander.value_of(definition);
  return state_->expander.expand_value(value, &state_->scope);
}

// This list and the two below grow with each expansion and keep what a failed one had added, so
// the caller clears them between definitions.
std::vector<std::pair<std::string, Pos>>& TopLevel::quoted_names() {
  return state_->expander.quoted_names_made();
}

std::vector<Var*>& TopLevel::newly_assigned() {
  return state_->expander.newly_assigned();
}

std::vector<Var*>& TopLevel::referenced() {
  return state_->expander.referenced();
}

}  // namespace secdr::lisp
