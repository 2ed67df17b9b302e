// Finds, in a replay of a failed run, the state before the failing cycle
// and the failure's source report (code_places.h), while the replay's
// cells are there to read.
#pragma once

#include <cstdint>
#include <string>

#include "host/code_places.h"
#include "host/observer.h"
#include "host/trace.h"

namespace secdr {

class FailureLocator final : public RunObserver {
 public:
  // `places` may be null; `message` is the failure's line.
  FailureLocator(const NameTable& names, std::uint64_t cycle,
                 const CodePlaces* places, std::string message)
      : names_(names),
        cycle_(cycle),
        places_(places),
        message_(std::move(message)) {}

  void instruction(std::uint64_t cycle, const Exp* instruction,
                   const Registers& registers) override {
    if (cycle != cycle_) return;
    located_ = state_line(names_, cycle, instruction, registers);
    if (places_ != nullptr)
      report_ =
          places_->failure_report(names_, instruction, registers, message_);
  }

  // The state line, or "" when the cycle was not reached.
  const std::string& located() const { return located_; }
  // The lines of the source report, each ending with a line end, or "".
  const std::string& report() const { return report_; }

 private:
  const NameTable& names_;
  std::uint64_t cycle_;
  const CodePlaces* places_;
  std::string message_;
  std::string located_;
  std::string report_;
};

}  // namespace secdr
