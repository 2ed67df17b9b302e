// The trace of a run at the level of calls: a line for each call of a
// procedure of the program, with its arguments, and one for the value it
// returns, indented by how many calls are open, as a Lisp user reads a run.
//
// Read from the cycles themselves, with no help from the code: a "$ap" or
// "$rap" of a closure whose code the map names is a call, and the first
// instruction of the callee shows which entry of D the call returns
// through (the one its call pushed, or, for a tail call of the roomy
// machine, the one of the call it replaces, which it then stands in for at
// the same depth); a "$rtn" with that entry on top of D returns from it.
// Each choice point keeps the calls open when it was made, and a backtrack
// to it opens them again, so that the values of later answers are traced
// as the first one's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/observer.h"

namespace secdr {

class CodePlaces;
class NameTable;
class TextSink;

class CallTrace final : public RunObserver {
 public:
  // How a procedure named `map_name` in the map is shown: its name, or ""
  // for one that no definition names (lisp/procedure_names.h).
  using ShownName = std::string_view (*)(std::string_view map_name);
  // Calls deeper than this are indented as this deep, with their depth.
  static constexpr std::size_t kDeepest = 16;

  CallTrace(const NameTable& names, TextSink& out, ShownName shown)
      : names_(names), out_(out), shown_(shown) {}

  // The places of the code run from now on (null: no call is named, and
  // none is shown). A new code forgets the calls open.
  void follow(const CodePlaces* places);

  void instruction(std::uint64_t cycle, const Exp* instruction,
                   const Registers& registers) override;
  void backtrack(const Registers& registers) override;

 private:
  struct Open {
    const Exp* entry;   // the entry of D the call returns through
    bool shown;         // a procedure of the program, with a line
    std::size_t depth;  // the shown calls open below it
  };
  // A call made by the last instruction, waiting for its callee's first
  // instruction to know its entry.
  struct Pending {
    bool waiting = false;
    bool shown = false;
    std::string line;
  };

  void start_call(const Registers& registers, bool written);
  void write(std::size_t depth, std::string_view text);
  // The shown calls open.
  std::size_t shown_depth() const;

  const NameTable& names_;
  TextSink& out_;
  ShownName shown_;
  const CodePlaces* places_ = nullptr;
  std::vector<Open> open_;
  Pending pending_;
  // The choice points of R, innermost last, each with the calls open when
  // it was made; the last instruction made one.
  struct Choice {
    const Exp* r;
    std::vector<Open> open;
  };
  std::vector<Choice> choices_;
  bool after_choice_ = false;
};

}  // namespace secdr
