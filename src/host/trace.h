// The text trace: the line that shows the machine's state before a cycle,
// the lines written at each collection and backtrack, and the observer that
// writes them for a window of cycles.
#pragma once

#include <cstdint>
#include <string>

#include "host/observer.h"

namespace secdr {

class CellStore;
class CodePlaces;
class Counters;
class NameTable;
class TextSink;

// "CYCLE INSTRUCTION OPERANDS  S=...  E=...  C=...  D=...  R=...": the
// registers as the cycle holds them before the instruction runs, C past the
// instruction and its operands, every structure written short.
std::string state_line(const NameTable& names, std::uint64_t cycle,
                       const Exp* instruction, const Registers& registers);
// The registers alone, "S=...  E=...  C=...  D=...  R=...".
std::string registers_text(const NameTable& names, const Registers& registers);
// "-- collection N: marked M, collected K", for the N-th collection of a run
// and the store's counts of its last one; ", the pool grew to P cells"
// after it when that collection grew the pool.
std::string collection_line(std::uint64_t number, const CellStore& store);
// "-- backtrack: S=...  E=...  C=...  D=...  R=...", with the registers that
// "$non" restored.
std::string backtrack_line(const NameTable& names, const Registers& registers);

// Writes a trace to `out`, a line each: the cycle lines of the window
// [from, from + count) (count 0: to the end), and, while the window is open,
// a line after each collection and each backtrack by "$non". Cycles are
// numbered over the whole run by its counters, so a trace that starts in the
// middle of a run names them as a trace from its start would.
class TraceWriter final : public RunObserver {
 public:
  TraceWriter(const NameTable& names, const CellStore& store,
              const Counters& counters, TextSink& out, std::uint64_t from = 1,
              std::uint64_t count = 0);

  void instruction(std::uint64_t cycle, const Exp* instruction,
                   const Registers& registers) override;
  void collection() override;
  void backtrack(const Registers& registers) override;

  // Ends each cycle line with "  @ FILE:LINE:COL" of its instruction, when
  // `places` knows it.
  void show_places(const CodePlaces* places) { places_ = places; }

 private:
  bool open() const;
  void write_line();

  const NameTable& names_;
  const CellStore& store_;
  const Counters& counters_;
  TextSink& out_;
  std::uint64_t from_;
  std::uint64_t last_;  // the last cycle of the window
  std::uint64_t cycle_ = 0;
  std::string line_;
  const CodePlaces* places_ = nullptr;
};

}  // namespace secdr
