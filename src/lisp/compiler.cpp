// The passes in order: read, expand, analyse, decide the calls compiled in
// place and the calls whose count is checked, generate, write. Each error
// of any pass ends here as the one Error of the result.
#include "lisp/compiler.h"

#include "lisp/analyse.h"
#include "lisp/code.h"
#include "lisp/count_checks.h"
#include "lisp/datum.h"
#include "lisp/expand.h"
#include "lisp/generate.h"
#include "lisp/in_place.h"
#include "lisp/library_source.h"

namespace secdr::lisp {

// Every outcome of a compilation is carried in a Compiled value: the passes throw CompileError,
// and compile turns it into an Error that text() formats for printing. The two other functions
// stop at the reader and inspect its data directly, without expanding or generating anything.
std::string Error::text() const {
  return file + ":" + std::to_string(line) + ":" + std::to_string(column) +
         ": error: " + message;
}

namespace {

// The argument list read from `text`: one proper list, each element that is
// written 'd taken as d, every symbol one the machine reads. Throws
// CompileError.
Datum read_argument_list(std::string_view text) {
  std::vector<Datum> data = read_source(text);
  if (data.empty()) error_at(Pos{1, 1}, "no argument list: write () for none");
  if (data.size() > 1)
    error_at(data[1].pos,
             "the argument list has ended before this: give one list, as "
             "(1 2)");
  Datum list = std::move(data[0]);
  if (!list.is_proper_list())
    error_at(list.pos,
             "the argument list must be a list of the arguments, as (1 2)");
  for (Datum& element : list.items) {
    if (element.is_proper_list() && element.items.size() == 2 &&
        element.items[0].is_symbol("quote")) {
      Datum quoted = std::move(element.items[1]);
      element = std::move(quoted);
    }
  }
  std::vector<const Datum*> work{&list};
  while (!work.empty()) {
    const Datum* d = work.back();
    work.pop_back();
    if (d->kind == Datum::Kind::symbol && !machine_symbol(d->name))
      error_at(d->pos, "the machine cannot read the symbol " +
                           d->name.substr(0, 64) +
                           (d->name.size() > 64 ? "..." : "") +
                           ": a symbol must begin with a letter and go on with "
                           "letters, digits and ! - ? _ (at most 255)");
    if (d->kind != Datum::Kind::list) continue;
    if (d->tail) work.push_back(d->tail.get());
    for (const Datum& x : d->items) work.push_back(&x);
  }
  return list;
}

Error error_in(std::string_view file, const CompileError& e) {
  return Error{
      std::string(file), e.pos.line, e.pos.column, e.message,
      e.kind == CompileError::Kind::unbound_variable ? e.name : std::string()};
}

// The program, and with `arguments` the argument list it is run on.
Compiled compile_program(std::string_view source, std::string_view file,
                         const ArgumentList* arguments) {
  Compiled result;
  std::string_view reading = file;
  try {
    const std::vector<Datum> library = read_source(kLibrarySource);
    const std::vector<Datum> program_data = read_source(source);
    Arena arena;
    Program program = expand_program(arena, library, program_data);
    analyse(program);
    const CallsInPlace in_place = decide_calls_in_place(program);
    const CountChecks checks = decide_count_checks(program);
    CodeStore store;
    result.map.file_index(file);
    const std::int32_t library_file = result.map.file_index(kLibraryFile);
    Code code = generate_program(store, arena, program, in_place, checks,
                                 result.map, library_file);
    // The list's items are pointed into by the code until it is written.
    Datum list;
    if (arguments != nullptr) {
      reading = arguments->file;
      list = read_argument_list(arguments->text);
      if (arguments->in_code || !machine_reader_takes(list)) {
        SourcePlace place;
        place.file = result.map.file_index(arguments->file);
        place.line = list.pos.line;
        place.column = list.pos.column;
        code = generate_constant(store, list, place, code);
        result.arguments = "nil";
      } else {
        result.arguments = argument_text(list);
      }
    }
    result.code = write_code(store, code);
    result.map.places = code_places(store, code);
  } catch (const CompileError& e) {
    result.error = error_in(reading, e);
  }
  return result;
}

}  // namespace

Compiled compile(std::string_view source, std::string_view file) {
  return compile_program(source, file, nullptr);
}

Compiled compile(std::string_view source, std::string_view file,
                 const ArgumentList& arguments) {
  return compile_program(source, file, &arguments);
}

bool reads_as_program(std::string_view source) {
  try {
    const std::vector<Datum> data = read_source(source);
    // Only the first datum counts: "(define x 1)" gives true, "(+ 1 2)" and an empty source give
    // false.
    return !data.empty() && data[0].is_list() && !data[0].items.empty() &&
           data[0].items[0].is_symbol("define");
  } catch (const CompileError&) {
    return false;
  }
}

std::vector<std::string> predefined_names() {
  std::vector<std::string> names;
  for (const std::string_view form : special_form_names())
    names.emplace_back(form);
  for (const Datum& d : read_source(kLibrarySource)) {
    // (define (name . parameters) ...) or (define name value)
    if (!d.is_list() || d.items.size() < 2 || !d.items[0].is_symbol("define"))
      continue;
    // (define (f x) ...) yields f and (define n 1) yields n; an empty list in that place is kept
    // as it is and dropped by the symbol test below.
    const Datum& target = d.items[1].is_list() && !d.items[1].items.empty()
                              ? d.items[1].items[0]
                              : d.items[1];
    if (target.kind == Datum::Kind::symbol && !target.name.starts_with('%'))
      names.push_back(target.name);
  }
  return names;
}

bool changes_expansion(const std::string& name) {
  // The library expanded once, the first time a name is asked about.
  static Arena arena;
  static const std::vector<Datum> library = read_source(kLibrarySource);
  static const TopLevel top(arena, library);
  return top.shadows(name);
}

}  // namespace secdr::lisp
