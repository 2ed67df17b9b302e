// The interactive program: a world with the program's own start-up (the
// processor check first) and its one dialogue with the user.
#pragma once

#include <cstdint>

#include "host/world.h"

namespace secdr {

class Program : public World {
 public:
  using World::World;

  // Start-up steps 2 to 7: processor check, name and sign tables, the cell
  // store with its report and nil, the instruction counters. The streams
  // (step 1 and the console of step 5) are bound by the caller.
  void startup();
  // The dialogue: banner, prompts, reading, running, result, histogram.
  void run();
  // Runs the loaded machine, under the test budget when one is set.
  Outcome evaluate();

  // A test-only limit on the number of cycles (0: none); the program never
  // sets it. Reaching it ends the run like "$stop" but writes nothing.
  std::uint64_t cycle_budget = 0;
};

// The processor check: always passes on the hosts this program runs on.
void is286Enabled();

}  // namespace secdr
