// How a run is built, the same for every front end: its world with a pool of
// a given size, started; its code and argument texts read into it, without
// echo, keeping which of the two a failed read was reading and where the
// reader stopped; the places of the code's instructions, bound from a map of
// source places when there is one; and the printer of its results, in the
// machine's notation or the Lisp's. The front end then loads the machine
// with `code()` and `arglist()`, drives it with a RunDriver (answers.h) and
// its observers, and reports what happened in its own words.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cells/pool_size.h"
#include "host/code_places.h"
#include "host/lisp_printer.h"
#include "host/world.h"
#include "reader/scanner.h"

namespace secdr {

struct Exp;
struct SourceMap;
class TextSink;

// The notation of a run's results: the machine's printer
// (reader/printer.h) or the Lisp's (lisp_printer.h).
enum class Notation : std::uint8_t { machine, lisp };

class PreparedRun {
 public:
  // Which input a read was reading.
  enum class Input : std::uint8_t { code, arguments };

  // Builds the world of a machine of kind `kind` with a pool of `cells`
  // (World) and starts it (a pool that cannot be had ends the run with the
  // store's own line); the collector writes its reports on the console
  // when `reports`.
  PreparedRun(PoolSize cells, Notation notation, bool reports = false,
              MachineKind kind = MachineKind::exact);
  PreparedRun(const PreparedRun&) = delete;
  PreparedRun& operator=(const PreparedRun&) = delete;

  // Reads the code, then the argument list, with Reader::readtext, and
  // binds `map`'s places to the code when a map is given. A failed read
  // ends the run with the reader's Halt; `reading()` and `read_place()`
  // then say where it stopped. A world that runs again reads its inputs
  // again: each read replaces the code, the arguments and the places.
  void read(std::string_view code, std::string_view arguments,
            const SourceMap* map = nullptr);
  // The same for a code that takes no arguments: the argument list is nil.
  void read_code(std::string_view code, const SourceMap* map = nullptr);

  Exp* code() const { return code_; }
  Exp* arglist() const { return arglist_; }
  // The places of the code's instructions, or null without a map.
  const CodePlaces* places() const { return places_ ? &*places_ : nullptr; }
  Input reading() const { return reading_; }
  const TokenPlace& read_place() const { return read_place_; }
  Notation notation() const { return notation_; }
  // How procedures are named in the Lisp's notation from the next read on
  // (by their names in the map without it).
  void show_procedures_by(LispPrinter::ShownName shown) { shown_ = shown; }

  // Writes e in the run's notation; the caller ends the line. A structure
  // that nests too deep ends the run with the printer's report.
  void print(TextSink& out, const Exp* e);

  World world;

 private:
  void read_inputs(std::string_view code, const std::string_view* arguments,
                   const SourceMap* map);

  Notation notation_;
  LispPrinter::ShownName shown_ = nullptr;
  Exp* code_ = nullptr;
  Exp* arglist_ = nullptr;
  std::optional<CodePlaces> places_;
  std::optional<LispPrinter> lisp_printer_;
  Input reading_ = Input::code;
  TokenPlace read_place_;
};

}  // namespace secdr
