// The source places of a loaded code, consulted only off the cycle: each
// instruction cell of the code (a sign cell the reader made, which stays
// put) mapped to its place in a side table keyed by the cell's address, and
// each call's continuation (the code after "$ap", "$ap0" or "$rap", which
// the call saves on D) mapped to the call's place. From them: the report of
// a failure with the calls that D holds, and the name of a procedure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "instructions/failed_instruction.h"
#include "machine/cycle_policy.h"
#include "platform/halt.h"
#include "positions/source_map.h"

namespace secdr {

class Machine;
class NameTable;
struct Exp;

// What failed, said in the words of the language the code was compiled
// from; empty where those words have nothing of their own to say. The host
// knows no language's words; a front end hands them in
// (lisp::failure_words).
using FailureWords = std::string (*)(const FailedInstruction& failed);

// What a call with a count of arguments its procedure does not take
// means, in the same language's words: the procedure's name as the code's
// map gives it, the count it takes and the count given.
using CountWords = std::string (*)(std::string_view procedure, int takes,
                                   int given);

class CodePlaces {
 public:
  // Lines of calls shown in a failure's chain, each for a run of calls from
  // one place; the calls past them are counted.
  static constexpr int kMaxCalls = 10;

  CodePlaces() = default;
  // Binds the map's places to the signs of `code` in the order they stand
  // in its text (the reader's order: car before cdr). A map whose count of
  // places is not the code's count of signs binds nothing.
  CodePlaces(const Exp* code, SourceMap map);

  bool empty() const { return signs_.empty(); }
  const SourceMap& map() const { return map_; }

  // The place of an instruction's sign cell, or null.
  const SourcePlace* at(const Exp* sign) const;
  // "FILE:LINE:COL" of an instruction, or "".
  std::string where(const Exp* sign) const;
  // The place of the instruction that `rest` follows (C after it ran, as a
  // breakpoint leaves it), or null.
  const SourcePlace* before(const Exp* rest) const;
  // The procedure whose code list is `code` (a closure's car), or "" (for
  // the code of a recipe too: it is no procedure of the program, though it
  // stands in one).
  std::string_view procedure(const Exp* code) const;

  // The sign of the instruction with opcode `op` that `rest` follows (C
  // past its sign, as the failed cycle found it), when both are still where
  // the code's text put them; or null. A sign at the end of its list has
  // no `rest` to find it by.
  const Exp* sign_before(const Exp* rest, int op) const;

  // The lines that follow a failure's own: "FILE:LINE:COL: in PROC: what"
  // for the instruction that failed (the Halt's), with the registers as its
  // cycle found them (Machine::failed_cycle()), then one line for each call
  // that D holds, most recent first, calls from one place in a row on one
  // line with their count. `what` is said in `words` (the Lisp's, from the
  // front end), or with the Halt's line where they have none. Empty when
  // the instruction's place is unknown.
  // For a failed fetch, the instruction at fault is the call before it
  // (Machine::failed_call()); for "$rtn" or "$upd" at the end of their
  // list, the sign is the one the machine kept (Machine::failed_sign()).
  //
  // A compiled call whose count of arguments is checked (lisp/
  // count_checks.h) fails in an accessor of its own, with S = (found
  // procedure arguments ...), after reading the counts that the code of a
  // procedure that may be called so begins with ($ldc of a list whose
  // element k is a pair when it takes k arguments): such a failure is told
  // in `counts`' words, or as a call of a value that is no procedure.
  std::string failure_report(const NameTable& names, const Halt& halt,
                             const Machine& machine, FailureWords words,
                             CountWords counts = nullptr) const;
  // The place of the instruction that failure_report names, or null.
  const SourcePlace* failure_place(const Halt& halt,
                                   const Machine& machine) const;

 private:
  // What a failed check of a call's count means: the count the procedure
  // takes against the count given, or that the value called is no
  // procedure; empty without the words.
  std::string count_failure(const NameTable& names, const Registers& registers,
                            FailureWords words, CountWords counts) const;
  std::string call_line(const SourcePlace& place, std::uint64_t times) const;
  // The sign of the instruction at fault in a failed run, or null.
  const Exp* failed_instruction(const Halt& halt, const Machine& machine) const;
  // The texts that a FailedInstruction points into.
  struct Texts {
    std::string top, second, part;
  };
  // The facts of the instruction of `sign` (one of the code's), failed
  // with `kind`, that the words read: `first` and `below` what it was
  // given (the top two elements of S).
  FailedInstruction facts(const NameTable& names, const Exp* sign, Failure kind,
                          const Exp* first, const Exp* below,
                          Texts& texts) const;
  // Whether `pair` is still a pair of the code (its car one of the code's
  // signs): a collector that frees cells may have given a code pair that
  // no one holds to other data.
  bool still_code(const Exp* pair) const;
  // The pair that holds sign number `k`, while it still holds it; or null.
  const Exp* still_sign(std::size_t k) const;

  SourceMap map_;
  std::unordered_map<const Exp*, std::int32_t> signs_;
  std::unordered_map<const Exp*, std::int32_t> calls_;
  std::unordered_map<const Exp*, std::int32_t> after_;
  std::vector<const Exp*> sign_pairs_;      // the pair that holds each sign
  std::unordered_set<const Exp*> recipes_;  // the first sign of each recipe
};

// "in PROC" for a place, or "at top level".
std::string in_procedure(const SourceMap& map, const SourcePlace& place);

}  // namespace secdr
