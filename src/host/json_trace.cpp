// The structured trace writer. Each cell is written once, as an event that
// gives its id and version, and again as a new version of the same id when
// its contents differ from what was last written: after "$rplaca" or
// "$upd", or after a collection freed it and it was taken again. Texts of
// registers are written once each and referred to by number.
#include "host/json_trace.h"

#include <algorithm>
#include <limits>

#include "cells/cell_store.h"
#include "cells/exp.h"
#include "cells/name_table.h"
#include "host/code_places.h"
#include "host/short_printer.h"
#include "host/trace.h"
#include "instructions/opcode.h"

namespace secdr {

namespace {

// The length of the UTF-8 sequence that starts text[k], or 0 when the bytes
// there are not a valid one.
std::size_t utf8_length(std::string_view text, std::size_t k) {
  // Reads through unsigned char, because a plain char may be signed and a byte such as 0xE2 would
  // then compare as negative.
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(k);
  std::size_t n = 0;
  std::uint32_t low = 0;
  // Each range fixes the sequence's length and the smallest code point that needs that length.
  // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and above would pass U+10FFFF, so they
  // fall through to 0 like a stray continuation byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    low = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    low = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    low = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused here, before the loop could read past it.
  if (k + n > text.size()) return 0;
  // Keeps the lead byte's data bits: the mask is 0x1F for n = 2, 0x0F for n = 3 and 0x07 for n =
  // 4.
  std::uint32_t code = lead & (0xFFu >> (n + 1));
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(k + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(k + i) & 0x3Fu);
  }
  // Refuses what the byte ranges alone let through: overlong forms (E0 80 80 decodes to 0, below
  // 0x800), surrogates, and codes past U+10FFFF such as F4 90 80 80.
  if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return n;
}

void append_number(std::string& out, std::uint64_t n) {
  out += std::to_string(n);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t k = 0; k < text.size();) {
    const auto c = static_cast<unsigned char>(text[k]);
    if (c >= 0x80) {
      const std::size_t n = utf8_length(text, k);
      // Only the one bad byte is replaced and the scan resumes right behind it, so the cut
      // sequence E2 82 before an 'a' gives two replacement characters and the 'a' is kept.
      if (n == 0) {
        out += "\\ufffd";
        ++k;
      } else {
        out.append(text.substr(k, n));
        k += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++k;
  }
  out += '"';
}

// The last cycle is inclusive, from 10 with count 5 giving 14. The test compares count - 1 with
// the room left above `from`, so a huge count becomes "to the end" instead of wrapping round. The
// sampling interval grows with the pool, 65536 cells giving 4096 cycles, and is never below 1024.
JsonTraceWriter::JsonTraceWriter(const NameTable& names, const CellStore& store,
                                 TextSink& out, std::uint64_t from,
                                 std::uint64_t count)
    : names_(names),
      store_(store),
      out_(&out),
      from_(from),
      last_(count == 0 ||
                    count - 1 > std::numeric_limits<std::uint64_t>::max() - from
                ? std::numeric_limits<std::uint64_t>::max()
                : from + (count - 1)),
      shown_last_(last_),
      // A sample counts the free chain: at most about 16 cells walked per
      // cycle on average, whatever the pool's size.
      sample_every_(std::max<std::uint64_t>(
          1024, static_cast<std::uint64_t>(store.pool_size()) / 16)) {}

JsonTraceWriter::JsonTraceWriter(const JsonTraceWriter& at, TextSink& out,
                                 std::uint64_t from, std::uint64_t count)
    : JsonTraceWriter(at) {
  // A temporary writer that writes nothing: it is built only so that the window's bounds come from
  // the same arithmetic as in the first constructor.
  const JsonTraceWriter window(names_, store_, out, from, count);
  out_ = &out;
  from_ = window.from_;
  last_ = window.last_;
  shown_last_ = window.shown_last_;
  // `out` holds no cell and no text of the run yet.
  cells_.clear();
  // Cell ids start again at 0 together with the emptied table. The choices, the current node and
  // the next choice number stay as copied, which keeps the numbering of the search.
  next_cell_ = 0;
  texts_.clear();
}

void JsonTraceWriter::limit_window(std::uint64_t count) {
  // Can only shorten the window: with from 10 and a last cycle of 20, count 5 gives 14, while
  // count 50 changes nothing. Comparing distances from `from_` avoids an overflowing sum. `last_`
  // is left alone, as the header reports it.
  if (count != 0 && count - 1 <= shown_last_ - from_)
    shown_last_ = from_ + (count - 1);
}

void JsonTraceWriter::limit_bytes(std::uint64_t window, std::uint64_t most) {
  byte_limit_ = window;
  most_bytes_ = most;
}

void JsonTraceWriter::emit(const std::string& text) {
  if (over_bound_) return;
  // Compares with the room left, so the sum cannot overflow; this needs the bound to be set before
  // `written_` could exceed it. Once a line is refused, later ones are dropped too, even short
  // ones that would fit, so the output ends at a whole line with no gap before it.
  if (most_bytes_ != 0 && text.size() > most_bytes_ - written_) {
    over_bound_ = true;
    return;
  }
  out_->write(text);
  written_ += text.size();
}

void JsonTraceWriter::line_end() {
  line_ += "}\n";
  emit(line_);
  // Must be left empty, because registers_json appends to whatever `line_` holds.
  line_.clear();
}

void JsonTraceWriter::header(std::string_view program, bool all) {
  line_ = "{\"type\":\"header\",\"format\":\"secdr-trace\",\"version\":";
  append_number(line_, kVersion);
  line_ += ",\"program\":";
  append_json_string(line_, program);
  line_ += ",\"all\":";
  line_ += all ? "true" : "false";
  line_ += ",\"pool\":";
  append_number(line_, static_cast<std::uint64_t>(store_.pool_size()));
  line_ += ",\"walk\":";
  append_number(line_, kWalk);
  line_ += ",\"from\":";
  append_number(line_, from_);
  // An open-ended window has no "to" field at all, rather than the largest integer.
  if (last_ != std::numeric_limits<std::uint64_t>::max()) {
    line_ += ",\"to\":";
    append_number(line_, last_);
  }
  line_end();
}

void JsonTraceWriter::source(std::string_view name, std::string_view text) {
  line_ = "{\"type\":\"source\",\"name\":";
  append_json_string(line_, name);
  line_ += ",\"text\":";
  append_json_string(line_, text);
  line_end();
}

std::uint64_t JsonTraceWriter::id_of(const Exp* cell) {
  // Gives a cell its number at the first mention, before any event describes it. The key is the
  // address, so a cell freed and taken again keeps its id and is told apart by its version.
  auto [it, added] = cells_.try_emplace(cell, Shadow{next_cell_});
  if (added) ++next_cell_;
  return it->second.id;
}

void JsonTraceWriter::write_cell(const Exp* cell, Shadow& shadow) {
  const std::uint64_t car = cell->car.bits();
  const std::uint64_t cdr = cell->cdr.bits();
  // The words alone do not decide: after a collection freed the cell, `current` is false and a new
  // version is written even if the same two words are back. The version starts at -1, so the first
  // one written is 0.
  if (shadow.current && shadow.car == car && shadow.cdr == cdr) return;
  ++shadow.version;
  shadow.current = true;
  shadow.car = car;
  shadow.cdr = cdr;
  const std::uint64_t id = shadow.id;
  const auto version = static_cast<std::uint64_t>(shadow.version);
  scratch_ = "{\"type\":\"cell\",\"id\":";
  append_number(scratch_, id);
  scratch_ += ",\"v\":";
  append_number(scratch_, version);
  switch (exptype(cell)) {
    case ExpType::pair: {
      // id_of may insert into `cells_` and rehash it. References to elements of an unordered_map
      // survive that, so the caller's `shadow` stays valid; another kind of map could break this.
      const std::uint64_t a = id_of(cell->car);
      const std::uint64_t d = id_of(cell->cdr);
      scratch_ += ",\"pair\":[";
      append_number(scratch_, a);
      scratch_ += ',';
      append_number(scratch_, d);
      scratch_ += ']';
      break;
    }
    case ExpType::symbol:
      scratch_ += ",\"symbol\":";
      append_json_string(scratch_,
                         names_.name(static_cast<std::uint8_t>(payload(cell))));
      break;
    case ExpType::number:
      scratch_ += ",\"number\":";
      scratch_ += std::to_string(payload(cell));
      break;
    case ExpType::sign:
      scratch_ += ",\"sign\":";
      append_json_string(scratch_,
                         signname(static_cast<std::uint8_t>(payload(cell))));
      break;
  }
  scratch_ += "}\n";
  emit(scratch_);
}

std::uint64_t JsonTraceWriter::walk(const Exp* root) {
  // Also makes the root's entry in `cells_`, which the loop below looks up without checking that
  // it exists.
  const std::uint64_t root_id = id_of(root);
  // Breadth first, car before cdr, each cell once, at most kWalk cells: the
  // viewer draws the same cells in the same order, so each of them is
  // current in the table when it is drawn.
  ++walks_;
  queue_.clear();
  queue_.push_back(root);
  std::size_t seen = 0;
  // `seen` counts distinct cells, while the queue may hold a cell several times. With 64 cells
  // expanded, it never grows past 1 + 2 * 64 = 129 entries.
  for (std::size_t k = 0; k < queue_.size() && seen < kWalk; ++k) {
    const Exp* cell = queue_[k];
    Shadow& shadow = cells_.find(cell)->second;
    // Comparing with the walk's number saves clearing marks between walks. It also ends the walk
    // on a circular structure, where a cell is reached again through its own parts.
    if (shadow.walked == walks_) continue;
    shadow.walked = walks_;
    ++seen;
    write_cell(cell, shadow);
    if (ispair(cell)) {
      // Both parts get their entries before they are queued, which keeps the lookup above valid. A
      // part beyond the limit then has an id but no cell event from this walk.
      id_of(cell->car);
      id_of(cell->cdr);
      queue_.push_back(cell->car);
      queue_.push_back(cell->cdr);
    }
  }
  return root_id;
}

std::uint64_t JsonTraceWriter::text_id(const std::string& text) {
  // The size is taken before the insertion, so ids run 0, 1, 2 in order of first use.
  auto [it, added] = texts_.try_emplace(text, texts_.size());
  if (added) {
    scratch_ = "{\"type\":\"text\",\"id\":";
    append_number(scratch_, it->second);
    scratch_ += ",\"text\":";
    append_json_string(scratch_, text);
    scratch_ += "}\n";
    emit(scratch_);
  }
  return it->second;
}

// ,"regs":[S,E,C,D,R],"texts":[S,E,C,D,R] with C given apart: past the
// operands in a cycle, as the text trace shows it.
void JsonTraceWriter::registers_json(const Registers& r, const Exp* control) {
  const Exp* const regs[5] = {r.S, r.E, control, r.D, r.R};
  std::uint64_t ids[5];
  std::uint64_t texts[5];
  for (int k = 0; k < 5; ++k) {
    // walk and text_id emit their own lines through `scratch_`, so the cells and texts come out
    // before the line that refers to them. `line_` is touched only after this loop.
    ids[k] = walk(regs[k]);
    texts[k] = text_id(printshort(names_, regs[k]));
  }
  line_ += ",\"regs\":[";
  for (int k = 0; k < 5; ++k) {
    if (k > 0) line_ += ',';
    append_number(line_, ids[k]);
  }
  line_ += "],\"texts\":[";
  for (int k = 0; k < 5; ++k) {
    if (k > 0) line_ += ',';
    append_number(line_, texts[k]);
  }
  line_ += ']';
}

void JsonTraceWriter::flush_choice() {
  if (!pending_choice_cycle_) return;
  // Runs at the instruction after the "$sor", when `top_of_r_` is the cell that the "$sor" left on
  // R; that cell is the key by which backtrack finds the choice. The parent and branch written are
  // those the run was on before, and the run then moves to branch 0 of the new choice.
  const std::uint64_t id = next_choice_++;
  choices_[top_of_r_] = id;
  line_ = "{\"type\":\"choice\",\"cycle\":";
  append_number(line_, *pending_choice_cycle_);
  line_ += ",\"id\":";
  append_number(line_, id);
  if (node_) {
    line_ += ",\"parent\":";
    append_number(line_, *node_);
    line_ += ",\"branch\":";
    append_number(line_, static_cast<std::uint64_t>(branch_));
  }
  line_end();
  pending_choice_cycle_.reset();
  node_ = id;
  branch_ = 0;
  answered_ = false;
}

void JsonTraceWriter::sample(bool force) {
  if (!force && cycle_ % sample_every_ != 0) return;
  // The free chain and the cells not linked into it yet: a large pool is
  // linked a part at a time.
  const auto free = static_cast<std::uint64_t>(store_.free_cells());
  line_ = "{\"type\":\"cells\",\"cycle\":";
  append_number(line_, cycle_);
  line_ += ",\"used\":";
  // One cell of the pool is never counted as used: 1000 cells with 400 free give 599.
  append_number(line_,
                static_cast<std::uint64_t>(store_.pool_size()) - 1 - free);
  line_ += ",\"kept\":";
  append_number(line_, kept_);
  line_end();
}

void JsonTraceWriter::instruction(std::uint64_t cycle, const Exp* instruction,
                                  const Registers& registers) {
  // These two are set first because flush_choice, sample and open() read them.
  cycle_ = cycle;
  top_of_r_ = registers.R;
  flush_choice();
  const auto op = static_cast<Opcode>(payload(instruction));
  // Set after flush_choice, so that this choice waits for the next instruction; flushed now, it
  // would be filed under R as it was before the "$sor" ran.
  if (op == Opcode::SOR) pending_choice_cycle_ = cycle;
  sample(cycle == 1);
  // Checked between cycles, so a cycle that crosses the limit is still written whole. If the limit
  // is found passed at cycle 50, the window ends at 49 and open() is false from here on.
  if (byte_limit_ != 0 && written_ >= byte_limit_ && open()) {
    // The window ends before this cycle: the lines of the run go on.
    shown_last_ = cycle - 1;
    cut_by_bytes_ = true;
  }
  if (!open()) return;
  last_written_ = cycle;
  // The instruction and its operands as the text trace writes them: the
  // state line up to its registers.
  const std::string state = state_line(names_, cycle, instruction, registers);
  // If there is no space, npos + 1 wraps to 0 and the text is taken from its start.
  const std::size_t start = state.find(' ') + 1;
  const std::size_t end = state.find("  S=", start);
  const std::uint64_t code_text = text_id(state.substr(
      start, end == std::string::npos ? std::string::npos : end - start));
  const Exp* control = registers.C;
  std::vector<std::uint64_t> operand_ids;
  // C stands just past the sign, so the operands are the next cars. For two operands and C = (a b
  // . rest), a and b are walked and `control` ends at rest. A list that is too short stops the
  // loop early, with fewer ids.
  for (int k = operand_count(op); k > 0 && ispair(control); --k) {
    operand_ids.push_back(walk(control->car));
    control = control->cdr;
  }
  // Fetched before the cycle's line is put together, as a new place emits a line of its own that
  // must come first.
  const std::int64_t place = place_id(instruction);
  line_.clear();
  registers_json(registers, control);
  // registers_json can only append to `line_`, so its part is built there, set aside, and joined
  // after the fields that precede it.
  const std::string regs = std::move(line_);
  line_ = "{\"type\":\"cycle\",\"cycle\":";
  append_number(line_, cycle);
  line_ += ",\"op\":";
  append_json_string(line_, signname(static_cast<std::uint8_t>(op)));
  line_ += ",\"code\":";
  append_number(line_, code_text);
  line_ += ",\"operands\":[";
  for (std::size_t k = 0; k < operand_ids.size(); ++k) {
    if (k > 0) line_ += ',';
    append_number(line_, operand_ids[k]);
  }
  line_ += ']';
  line_ += regs;
  if (place >= 0) {
    line_ += ",\"place\":";
    append_number(line_, static_cast<std::uint64_t>(place));
  }
  line_end();
}

std::int64_t JsonTraceWriter::place_id(const Exp* instruction) {
  if (places_ == nullptr) return -1;
  // The entry starts as -1 and stays so when no place is found, so a sign without a place is
  // looked up only once.
  const auto [sign, added] = sign_places_.try_emplace(instruction, -1);
  if (!added) return sign->second;
  const SourcePlace* place = places_->at(instruction);
  const SourceMap& map = places_->map();
  if (place == nullptr ||
      static_cast<std::size_t>(place->file) >= map.files.size())
    return -1;
  const auto key =
      std::make_tuple(place->file, place->line, place->column, place->proc);
  // Several signs can share one place: they get the same id, and the place line is written only
  // for the first.
  const auto [it, made] =
      place_ids_.try_emplace(key, static_cast<std::int64_t>(place_ids_.size()));
  sign->second = it->second;
  if (!made) return it->second;
  scratch_ = "{\"type\":\"place\",\"id\":";
  append_number(scratch_, static_cast<std::uint64_t>(it->second));
  scratch_ += ",\"file\":";
  append_json_string(scratch_,
                     map.files[static_cast<std::size_t>(place->file)]);
  scratch_ += ",\"line\":";
  append_number(scratch_, static_cast<std::uint64_t>(place->line));
  scratch_ += ",\"column\":";
  append_number(scratch_, static_cast<std::uint64_t>(place->column));
  const std::string_view proc = map.proc(*place);
  if (!proc.empty()) {
    scratch_ += ",\"proc\":";
    append_json_string(scratch_, proc);
  }
  scratch_ += "}\n";
  emit(scratch_);
  return it->second;
}

void JsonTraceWriter::collection() {
  ++collections_;
  // The cells that the trace has written and that this collection freed:
  // their next use is a new version.
  std::vector<std::uint64_t> freed;
  // Only cells that are current are listed, so a cell freed earlier and not written since is not
  // reported twice. The entry stays in the table to keep its id and version. The order of the ids
  // is the hash table's, not a meaningful one.
  for (auto it = cells_.begin(); it != cells_.end(); ++it) {
    if (it->second.current && !store_.kept(it->first)) {
      freed.push_back(it->second.id);
      it->second.current = false;
    }
  }
  line_ = "{\"type\":\"collection\",\"cycle\":";
  append_number(line_, cycle_);
  line_ += ",\"n\":";
  append_number(line_, collections_);
  line_ += ",\"marked\":";
  append_number(line_, static_cast<std::uint64_t>(store_.last_marked()));
  line_ += ",\"collected\":";
  append_number(line_, static_cast<std::uint64_t>(store_.last_collected()));
  // A collection that grew the pool names the pool it grew to.
  if (store_.last_growth() > 0) {
    line_ += ",\"pool\":";
    append_number(line_, static_cast<std::uint64_t>(store_.pool_size()));
  }
  line_ += ",\"freed\":[";
  for (std::size_t k = 0; k < freed.size(); ++k) {
    if (k > 0) line_ += ',';
    append_number(line_, freed[k]);
  }
  line_ += ']';
  line_end();
  // Set before the forced sample, so that this sample already carries the new figure.
  kept_ = static_cast<std::uint64_t>(store_.pool_size()) - 1 -
          static_cast<std::uint64_t>(store_.free_cells());
  sample(true);
}

void JsonTraceWriter::backtrack(const Registers& registers) {
  // Looks up R as it stood when the current instruction began, since the instruction itself may
  // have changed R by now.
  const auto it = choices_.find(top_of_r_);
  line_ = "{\"type\":\"backtrack\",\"cycle\":";
  append_number(line_, cycle_);
  if (it != choices_.end()) {
    line_ += ",\"choice\":";
    append_number(line_, it->second);
  }
  // The branch that ended here failed unless it gave an answer (with
  // --all, the search goes on after each answer by this same backtrack).
  line_ += ",\"failed\":";
  line_ += answered_ ? "false" : "true";
  if (node_) {
    line_ += ",\"node\":";
    append_number(line_, *node_);
    line_ += ",\"branch\":";
    append_number(line_, static_cast<std::uint64_t>(branch_));
  }
  // Registers are shown only inside the window, but the event itself is written for the whole run.
  // C is passed as it is, with no operands to skip.
  if (open()) {
    const std::string head = std::move(line_);
    line_.clear();
    registers_json(registers, registers.C);
    line_ = head + line_;
  }
  line_end();
  if (it != choices_.end()) {
    // The choice is used up and its second branch begins. With choice 1 made inside branch 0 of
    // choice 0, the first backtrack moves to node 1, branch 1, and the next to node 0, branch 1.
    // Erasing the entry also keeps a later reuse of the cell from matching it. Without a known
    // choice the run is back at the root.
    node_ = it->second;
    choices_.erase(it);
  } else {
    node_.reset();
  }
  branch_ = 1;
  answered_ = false;
}

void JsonTraceWriter::result(std::uint64_t cycle, std::string_view text) {
  // A choice still waiting is written first, so that the answer is filed under it.
  flush_choice();
  line_ = "{\"type\":\"answer\",\"cycle\":";
  append_number(line_, cycle);
  line_ += ",\"text\":";
  append_json_string(line_, text);
  if (node_) {
    line_ += ",\"node\":";
    append_number(line_, *node_);
    line_ += ",\"branch\":";
    append_number(line_, static_cast<std::uint64_t>(branch_));
  }
  line_end();
  // Makes the next backtrack report this branch as not failed.
  answered_ = true;
}

void JsonTraceWriter::failure(std::string_view line, std::string_view report) {
  line_ = "{\"type\":\"failure\",\"cycle\":";
  // The cycle is the last one that began, and the line is written whether or not that cycle lies
  // in the window.
  append_number(line_, cycle_);
  line_ += ",\"message\":";
  append_json_string(line_, line);
  if (!report.empty()) {
    line_ += ",\"report\":";
    append_json_string(line_, report);
  }
  if (node_) {
    line_ += ",\"node\":";
    append_number(line_, *node_);
    line_ += ",\"branch\":";
    append_number(line_, static_cast<std::uint64_t>(branch_));
  }
  line_end();
}

void JsonTraceWriter::end(std::string_view how, std::uint64_t cycles) {
  // Without this, a "$sor" in the run's last cycle would leave no choice event, as no further
  // instruction comes to write it.
  flush_choice();
  line_ = "{\"type\":\"end\",\"status\":";
  append_json_string(line_, how);
  line_ += ",\"cycles\":";
  append_number(line_, cycles);
  line_end();
}

}  // namespace secdr
