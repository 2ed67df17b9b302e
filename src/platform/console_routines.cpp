// writecentered and nonblank.
#include "platform/console_routines.h"

#include <string>

#include "platform/streams.h"

namespace secdr {

void writecentered(std::string_view text) {
  const int n = static_cast<int>(text.size());
  // Text of 79 characters or more gets no dashes and is written uncut.
  const int left = n < kLineWidth ? (kLineWidth - n) / 2 : 0;
  std::string line(static_cast<std::size_t>(left), '-');
  line += text;
  line.append(static_cast<std::size_t>(left), '-');
  // The halving rounds down: 4 characters get 37 dashes a side, 78 in all, one short.
  if (n + 2 * left < kLineWidth) line.push_back('-');
  line.push_back('\n');
  streams().console().write(line);
}

bool nonblank(std::string_view text) {
  for (const char c : text) {
    // A tab counts as nonblank; empty text falls through to false.
    if (c != ' ') return true;
  }
  return false;
}

}  // namespace secdr
