// The reader of map files on arbitrary bytes: a text is refused with a
// reason of one line, or taken, and then it names each instruction of the
// code once and reads back as it is written; the side tables bound from it
// answer for every instruction without a failure.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "harness.h"
#include "host/code_places.h"
#include "positions/source_map.h"
#include "reader/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace secdr;
  // The code the maps are read for; a map's own header must name its hash.
  static const std::string kCode = "($ldc 1 $ldc 2 $add $stop)\n";
  std::string text = fuzz::as_text(data, size);
  // Most inputs would fail at the hash: half of them get the right one.
  if (!text.empty() && (static_cast<unsigned char>(text[0]) & 1) != 0) {
    const std::size_t hash = text.find("code ");
    if (hash != std::string::npos && hash + 21 <= text.size()) {
      char digits[17];
      std::snprintf(digits, sizeof digits, "%016llx",
                    static_cast<unsigned long long>(code_hash(kCode)));
      text.replace(hash + 5, 16, digits);
    }
  }
  std::string error;
  const auto map = read_source_map(text, kCode, error);
  if (!map) {
    if (error.empty() || error.find('\n') != std::string::npos)
      fuzz::fail("a refusal that is not one line", error);
    return 0;
  }
  if (map->places.size() != count_signs(kCode))
    fuzz::fail("a map of another count of places");
  std::string again;
  const auto back =
      read_source_map(write_source_map(*map, kCode), kCode, again);
  if (!back || back->places != map->places || back->files != map->files ||
      back->procs != map->procs)
    fuzz::fail("a map that does not read back", again);
  fuzz::Session session(64);
  Exp* code = nullptr;
  session.run([&] {
    code = Reader(session.program().store, session.program().names)
               .readtext(kCode, Echo::off);
  });
  const CodePlaces places(code, *map);
  for (const Exp* c = code; ispair(c); c = c->cdr) {
    if (!issign(c->car)) continue;
    (void)places.where(c->car);
    (void)places.before(c->cdr);
  }
  return 0;
}
