// The code with the source places of its lines.
#include "host/code_listing.h"

#include <string_view>

namespace secdr {

// The code text with the place of the first instruction of each line at
// its end, "; FILE:LINE:COL in PROC", when known.
std::string code_with_places(const std::string& code, const SourceMap& map) {
  std::string out;
  std::size_t sign = 0;
  std::size_t start = 0;
  while (start < code.size()) {
    std::size_t end = code.find('\n', start);
    if (end == std::string::npos) end = code.size();
    const std::string_view line(code.data() + start, end - start);
    out += line;
    const std::size_t signs = count_signs(line);
    if (signs > 0 && sign < map.places.size() && map.places[sign].known()) {
      const SourcePlace& p = map.places[sign];
      out += "  ; " + map.where(p);
      const std::string_view proc = map.proc(p);
      if (!proc.empty()) out += " in " + std::string(proc);
    }
    out += '\n';
    sign += signs;
    start = end + 1;
  }
  return out;
}
}  // namespace secdr
