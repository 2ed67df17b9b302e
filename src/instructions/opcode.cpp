// Sign texts to opcodes.
#include "instructions/opcode.h"

#include <string>

#include "platform/halt.h"

namespace secdr {

std::uint8_t getopcode(std::string_view text) {
  // A sign's index in kSignTexts is its opcode, so "$ap" returns 1; the table's 42 entries fit the
  // cast.
  for (std::size_t k = 0; k < kSignTexts.size(); ++k) {
    if (kSignTexts[k] == text) return static_cast<std::uint8_t>(k);
  }
  std::string line = "\n[getopcode] invalid _sign: ";
  line += text;
  fatal(line);
}

}  // namespace secdr
