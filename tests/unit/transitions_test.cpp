// The instructions' transitions (kTransitions) against the machine: in runs
// that use every instruction, the cells each row says an instruction makes
// are cells that no register reached before it, and the cell it says the
// instruction writes has a new car after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cells/exp.h"
#include "host/answers.h"
#include "host/observer.h"
#include "host/prepared_run.h"
#include "instructions/opcode.h"
#include "support/world.h"

namespace secdr {

namespace {

// The cell at `path` ("S", "D.cdr.car", ...) in `r`, or nullptr where a
// step meets an atom or the path is not one.
const Exp* at_path(const Registers& r, std::string_view path) {
  if (path.empty()) return nullptr;
  const Exp* cell = nullptr;
  switch (path[0]) {
    case 'S':
      cell = r.S;
      break;
    case 'E':
      cell = r.E;
      break;
    case 'C':
      cell = r.C;
      break;
    case 'D':
      cell = r.D;
      break;
    case 'R':
      cell = r.R;
      break;
    default:
      return nullptr;
  }
  path.remove_prefix(1);
  while (!path.empty()) {
    if (!ispair(cell)) return nullptr;
    if (path.substr(0, 4) == ".car") {
      cell = cell->car;
    } else if (path.substr(0, 4) == ".cdr") {
      cell = cell->cdr;
    } else {
      return nullptr;
    }
    path.remove_prefix(4);
  }
  return cell;
}

std::vector<std::string> words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The alternatives of a `makes` field, each a list of paths.
std::vector<std::vector<std::string>> alternatives(std::string_view makes) {
  std::vector<std::vector<std::string>> out(1);
  for (const std::string& w : words(makes)) {
    if (w == "|") {
      out.emplace_back();
    } else {
      out.back().push_back(w);
    }
  }
  return out;
}

// Checks each transition as the run goes, and counts the instructions
// whose transitions it checked.
class TransitionCheck final : public RunObserver {
 public:
  std::set<std::string_view> checked;

  void instruction(std::uint64_t, const Exp* instruction,
                   const Registers& registers) override {
    if (have_before_) check(registers);
    op_ = static_cast<std::size_t>(payload(instruction));
    before_ = registers;
    have_before_ = true;
    reached_.clear();
    for (const Exp* root :
         {registers.S, registers.E, registers.C, registers.D, registers.R})
      reach(root);
    target_ = at_path(registers, kTransitions[op_].writes);
    if (target_ != nullptr) target_car_ = target_->car.bits();
  }

  void backtrack(const Registers&) override {}

 private:
  void reach(const Exp* root) {
    std::vector<const Exp*> stack{root};
    while (!stack.empty()) {
      const Exp* cell = stack.back();
      stack.pop_back();
      if (!reached_.insert(cell).second || !ispair(cell)) continue;
      stack.push_back(cell->car);
      stack.push_back(cell->cdr);
    }
  }

  void check(const Registers& after) {
    const Transition& t = kTransitions[op_];
    checked.insert(t.sign);
    bool one_holds = false;
    std::string why;
    for (const auto& paths : alternatives(t.makes)) {
      bool holds = true;
      for (const std::string& path : paths) {
        const Exp* cell = at_path(after, path);
        if (cell == nullptr || reached_.count(cell) != 0) {
          holds = false;
          why += " " + path;
        }
      }
      one_holds = one_holds || holds;
    }
    EXPECT_TRUE(one_holds) << t.sign << ": not made:" << why;
    if (!t.writes.empty()) {
      ASSERT_NE(target_, nullptr) << t.sign << " " << t.writes;
      EXPECT_NE(target_->car.bits(), target_car_) << t.sign << " " << t.writes;
    }
  }

  std::size_t op_ = 0;
  Registers before_{};
  bool have_before_ = false;
  std::unordered_set<const Exp*> reached_;
  const Exp* target_ = nullptr;
  std::uint64_t target_car_ = 0;
};

// Programs that between them run every instruction but "$bkpt".
constexpr const char* kPrograms[][2] = {
    {"($ldc 7 $ldc 3 $add $ldc 2 $sub $ldc 3 $mul $ldc 2 $div $ldc 4 $lt "
     "$ldc 1 $ldc 1 $eq $ldc (1 2 3 4 5) $car $ldc (1 2 3 4 5) $cdr "
     "$ldc ((1) 2) $caar $ldc (1 2 3 4 5) $cadr $ldc ((1 2)) $cdar "
     "$ldc (1 2 3 4 5) $cddr $ldc ((1 2 3)) $cadar $ldc (1 2 3 4 5) $caddr "
     "$ldc ((1 2 3)) $cddar $ldc (1 2 3 4 5) $cdddr $ldc (1 2 3 4 5) $cadddr "
     "$ldc (1 2 3 4 5) $cddddr $ldc 1 $atom $ldc nil $nada $ldc 1 $number "
     "$ldc (1) $pair $ldc $add $sign $ldc a $symbol $ldc 9 $ldc (1 2) "
     "$rplaca $ldc nil $ldc 5 $cons $ldc (5 . 6) $ap0 $stop)",
     "()"},
    // A call, a selection, a recursive closure, a recipe forced and then
    // read again, and a search whose first branch fails.
    {"($ldc nil $ldc 1 $cons $ldf ($ld (0 . 0) $sel ($ldc 1 $join) "
     "($ldc 2 $join) $rtn) $ap "
     "$dum $ldc nil $ldf ($ld (0 . 0) $rtn) $cons $ldf ($ldc nil $ldc 4 $cons "
     "$ld (0 . 0) $ap $rtn) $rap "
     "$ldc nil $lde ($ldc 6 $upd) $cons $ldf ($ld (0 . 0) $ap0 $ld (0 . 0) "
     "$ap0 $rtn) $ap "
     "$sor ($non) ($ldc 8 $join) $stop)",
     "()"},
};

TEST(Transitions, WhatTheMachineMakesAndWrites) {
  std::set<std::string_view> checked;
  for (const auto& [code, args] : kPrograms) {
    std::unique_ptr<PreparedRun> run;
    TransitionCheck check;
    const test::Outcome outcome = test::capture([&] {
      run = std::make_unique<PreparedRun>(*PoolSize::of(100000),
                                          Notation::machine);
      run->read(code, args);
      World& world = run->world;
      world.machine.load(run->code(), run->arglist());
      Observers observers;
      observers.add(check);
      RunDriver driver(world.machine);
      driver.observe(observers);
      driver.first();
    });
    EXPECT_FALSE(outcome.halt.has_value()) << code << outcome.console;
    checked.insert(check.checked.begin(), check.checked.end());
  }
  // Every instruction but the two that end a run was followed by another.
  for (const Transition& t : kTransitions) {
    if (t.sign == "$stop" || t.sign == "$bkpt") continue;
    EXPECT_EQ(checked.count(t.sign), 1U) << t.sign << " not run";
  }
}

TEST(Transitions, PathsNameRegistersAndSteps) {
  for (const Transition& t : kTransitions) {
    for (const std::string& w : words(t.makes)) {
      if (w == "|") continue;
      // A well-formed path names a register and then .car and .cdr steps
      // only: its register letter and steps read back whole.
      EXPECT_NE(std::string("SEDR").find(w[0]), std::string::npos)
          << t.sign << " " << w;
      std::string_view rest = std::string_view(w).substr(1);
      while (rest.substr(0, 4) == ".car" || rest.substr(0, 4) == ".cdr")
        rest.remove_prefix(4);
      EXPECT_TRUE(rest.empty()) << t.sign << " " << w;
    }
    EXPECT_FALSE(t.does.empty()) << t.sign;
  }
}

}  // namespace

}  // namespace secdr
