// A run made ready: the world started, the inputs read, the places bound
// and the printer chosen.
#include "host/prepared_run.h"

#include "platform/halt.h"
#include "reader/parser.h"

namespace secdr {

PreparedRun::PreparedRun(PoolSize cells, Notation notation, bool reports,
                         MachineKind kind)
    : world(cells, kind), notation_(notation) {
  world.start();
  world.store.set_reporting(reports);
}

void PreparedRun::read(std::string_view code, std::string_view arguments,
                       const SourceMap* map) {
  read_inputs(code, &arguments, map);
}

void PreparedRun::read_code(std::string_view code, const SourceMap* map) {
  read_inputs(code, nullptr, map);
}

void PreparedRun::read_inputs(std::string_view code,
                              const std::string_view* arguments,
                              const SourceMap* map) {
  // The printer and the places refer to the cells of the code read before.
  lisp_printer_.reset();
  places_.reset();
  Reader reader(world.store, world.names);
  try {
    reading_ = Input::code;
    code_ = reader.readtext(code, Echo::off);
    if (arguments != nullptr) {
      reading_ = Input::arguments;
      arglist_ = reader.readtext(*arguments, Echo::off);
    } else {
      arglist_ = world.store.nil;
    }
  } catch (const Halt&) {
    // Kept for the report, which names the place.
    read_place_ = reader.place();
    throw;
  }
  if (map != nullptr) places_.emplace(code_, *map);
  if (notation_ == Notation::lisp)
    lisp_printer_.emplace(world.names, places(), shown_);
}

void PreparedRun::print(TextSink& out, const Exp* e) {
  if (lisp_printer_) {
    lisp_printer_->printexp(out, e);
  } else {
    world.printer.printexp(out, e);
  }
}

}  // namespace secdr
