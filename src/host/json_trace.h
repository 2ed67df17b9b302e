// The structured trace: a run written as JSON Lines, one object per event
// (docs/trace-format.md), for the viewer page and for other tools.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "host/observer.h"
#include "platform/text_sink.h"

namespace secdr {
class CellStore;
class CodePlaces;
class NameTable;
}  // namespace secdr

namespace secdr {

// Appends `text` as a JSON string: quoted, with '<', '>' and '&' escaped
// too, so that the text can stand inside an HTML script element, and each
// byte that is not part of valid UTF-8 written as U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Writes the events of a run. Cycles, and the cells and texts they refer
// to, are written for the window [from, from + count) (count 0: to the
// end); the events of the search (choices, backtracks, answers), the
// collections and the samples of the pool are written for the whole run.
class JsonTraceWriter final : public RunObserver {
 public:
  // The cells walked from each register before each cycle, breadth first.
  static constexpr int kWalk = 64;
  // Version 2: a cycle names its source place (a "place" line), a failure
  // carries the report that the terminal prints, and "kept" counts the
  // cells the last collection kept.
  static constexpr int kVersion = 2;

  JsonTraceWriter(const NameTable& names, const CellStore& store, TextSink& out,
                  std::uint64_t from, std::uint64_t count);

  // The writer `at` as it stands in its run (the choices it knows, the
  // branch the run is on), writing from here on to `out`, with the window
  // [from, from + count) instead of its own: a run put back to an earlier
  // state (Machine::restore) and run again writes the cycles of a window
  // of its own with the search's events numbered as the first time.
  JsonTraceWriter(const JsonTraceWriter& at, TextSink& out, std::uint64_t from,
                  std::uint64_t count);
  JsonTraceWriter(const JsonTraceWriter&) = default;
  JsonTraceWriter& operator=(const JsonTraceWriter&) = delete;

  // Writes no cycle past the `count`th of the window either, though the
  // header does not say so (a page says so itself).
  void limit_window(std::uint64_t count);
  // Writes no cycle once `window` bytes have been written, the lines of
  // the whole run included: the window ends at the cycle before (a page
  // says so). Writes no line at all that would pass `most` bytes: the
  // trace is then over its bound (a page is not written).
  void limit_bytes(std::uint64_t window, std::uint64_t most);
  bool over_bound() const { return over_bound_; }
  // The bytes written so far.
  std::uint64_t bytes_written() const { return written_; }
  // The last cycle written, or 0 for none.
  std::uint64_t last_cycle_written() const { return last_written_; }
  // Whether limit_bytes ended the window before its end.
  bool cut_by_bytes() const { return cut_by_bytes_; }

  // Each cycle names the source place of its instruction from `places`
  // (none: no places, as for a code without a map).
  void show_places(const CodePlaces* places) { places_ = places; }

  // The header, first of all events; `program` is the file's name as typed.
  void header(std::string_view program, bool all);
  // The Lisp source the program was compiled from.
  void source(std::string_view name, std::string_view text);

  void instruction(std::uint64_t cycle, const Exp* instruction,
                   const Registers& registers) override;
  void collection() override;
  void backtrack(const Registers& registers) override;

  // An answer found after `cycle` cycles, as the result line prints it.
  void result(std::uint64_t cycle, std::string_view text);
  // The failure's line, after the last cycle that began, and the lines
  // that follow it on the terminal (CodePlaces::failure_report: the place,
  // what failed in the source's words, the calls), "" for none.
  void failure(std::string_view line, std::string_view report = "");
  // The last event: how the run ended ("result", "no_answer", "breakpoint",
  // "cycle_limit", "failure", "out_of_cells", "interrupted") after `cycles`.
  void end(std::string_view how, std::uint64_t cycles);

 private:
  struct Shadow {
    std::uint64_t id;
    std::int64_t version = -1;  // the last version written
    bool current = false;       // written, and not freed since
    std::uint64_t car = 0;      // the cell's two words as last written
    std::uint64_t cdr = 0;
    std::uint64_t walked = 0;  // the walk that last reached it
  };

  bool open() const { return cycle_ >= from_ && cycle_ <= shown_last_; }
  std::uint64_t id_of(const Exp* cell);
  // Walks the cells of `root` that the event refers to and writes those
  // that are new or changed; returns the root's id.
  std::uint64_t walk(const Exp* root);
  void write_cell(const Exp* cell, Shadow& shadow);
  std::uint64_t text_id(const std::string& text);
  void registers_json(const Registers& r, const Exp* control);
  void flush_choice();
  void sample(bool force);
  void line_end();
  void emit(const std::string& text);
  // The id of the place of `instruction`'s sign, written when new; -1 for
  // none.
  std::int64_t place_id(const Exp* instruction);

  const NameTable& names_;
  const CellStore& store_;
  TextSink* out_;
  std::uint64_t from_;
  std::uint64_t last_;
  std::uint64_t shown_last_;  // last_, or less by limit_window
  std::uint64_t cycle_ = 0;
  std::uint64_t collections_ = 0;
  std::uint64_t sample_every_;
  std::uint64_t byte_limit_ = 0;  // 0: none
  std::uint64_t most_bytes_ = 0;  // 0: none
  bool over_bound_ = false;
  std::uint64_t written_ = 0;
  std::uint64_t last_written_ = 0;
  bool cut_by_bytes_ = false;
  std::uint64_t kept_ = 0;  // in use right after the last collection

  const CodePlaces* places_ = nullptr;
  // The place id of each sign met, -1 for none; and each place's id by
  // (file, line, column, procedure).
  std::unordered_map<const Exp*, std::int64_t> sign_places_;
  std::map<std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>,
           std::int64_t>
      place_ids_;

  std::unordered_map<const Exp*, Shadow> cells_;
  std::uint64_t next_cell_ = 0;
  std::unordered_map<std::string, std::uint64_t> texts_;
  std::vector<const Exp*> queue_;
  std::uint64_t walks_ = 0;

  // The search: each choice point by the cell at the top of R that holds
  // it, the branch the run is on, and a choice that the last "$sor" made,
  // written when its cell is seen.
  std::unordered_map<const Exp*, std::uint64_t> choices_;
  std::uint64_t next_choice_ = 0;
  std::optional<std::uint64_t> node_;  // none: the root, before any choice
  int branch_ = 0;
  bool answered_ = false;  // the current branch gave an answer
  std::optional<std::uint64_t> pending_choice_cycle_;
  const Exp* top_of_r_ = nullptr;  // R before the last instruction

  std::string line_;
  std::string scratch_;
};

}  // namespace secdr
