// The facts of a failed instruction that a report hands to the words of a
// language (host/code_places.h's FailureWords, lisp/failure_words.h): data
// only, so that the words need nothing of the host.
#pragma once

#include <array>
#include <string_view>

#include "instructions/opcode.h"
#include "platform/halt.h"

namespace secdr {

// What a report knows of the instruction that failed, for the words of the
// language the code was compiled from: the failure's kind, the opcode of
// the instruction, the top and the second element of S as the Lisp's
// notation shows them (printshort), and its neighbours in its code list.
struct FailedInstruction {
  // Instructions looked at on each side of the one that failed.
  static constexpr int kNeighbours = 4;
  // An instruction beside the one that failed, in its code list, and
  // whether it was compiled from the same expression (it has the same
  // place). `op` is -1 where the list has none.
  struct Neighbour {
    int op = -1;
    bool same_place = false;
  };

  Failure kind = Failure::other;
  int op = -1;
  std::string_view top;
  std::string_view second;
  // For an instruction of car and cdr steps ("$car", "$cadr") that found
  // no pair: the step that found none ("car" or "cdr") and the value that
  // step was given; empty otherwise.
  std::string_view step;
  std::string_view part;
  // Those that run before it, nearest first, and those that run after it,
  // in the order they run.
  std::array<Neighbour, kNeighbours> before{};
  std::array<Neighbour, kNeighbours> after{};
};

// The car and cdr steps of an accessor instruction, applied from the last
// letter to the first ("ad" for "$cadr": its cdr, then that one's car), or
// "" for an instruction (or a number) that is none.
constexpr std::string_view accessor_steps(int op) {
  if (op < 0 || op >= static_cast<int>(kOpcodeCount)) return {};
  const std::string_view text = signtext(static_cast<Opcode>(op));
  if (text.size() < 4 || text.substr(0, 2) != "$c" || text.back() != 'r')
    return {};
  const std::string_view steps = text.substr(2, text.size() - 3);
  for (const char c : steps)
    if (c != 'a' && c != 'd') return {};
  return steps;
}

}  // namespace secdr
