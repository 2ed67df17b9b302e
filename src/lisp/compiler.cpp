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

std::string Error::text() const {
  return file + ":" + std::to_string(line) + ":" + std::to_string(column) +
         ": error: " + message;
}

Compiled compile(std::string_view source, std::string_view file) {
  Compiled result;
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
    const Code code = generate_program(store, arena, program, in_place, checks,
                                       result.map, library_file);
    result.code = write_code(store, code);
    result.map.places = code_places(store, code);
  } catch (const CompileError& e) {
    result.error =
        Error{std::string(file), e.pos.line, e.pos.column, e.message,
              e.kind == CompileError::Kind::unbound_variable ? e.name
                                                             : std::string()};
  }
  return result;
}

bool reads_as_program(std::string_view source) {
  try {
    const std::vector<Datum> data = read_source(source);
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
