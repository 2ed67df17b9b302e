// The bounded, visible text of messages.
#include "platform/shown_text.h"

namespace secdr {

std::string byte_code(unsigned char c) {
  return "(code " + std::to_string(static_cast<unsigned>(c)) + ")";
}

std::string shorten_tokens(std::string_view message) {
  std::string out;
  std::size_t run = 0;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == ' ' || c == '\n') {
      run = 0;
    } else if (++run > kShownToken) {
      // Only the 41st character of a run adds the dots; later ones are dropped until a blank or
      // line end restarts the count.
      if (run == kShownToken + 1) out += "...";
      continue;
    }
    out += c;
  }
  return out;
}

std::string shown_name(std::string_view name) {
  std::string out;
  for (const char c : name) {
    // Reached only with a byte still to come, so exactly 200 shown characters get no dots.
    if (out.size() >= kShownName) {
      out.resize(kShownName);
      out += "...";
      return out;
    }
    const auto u = static_cast<unsigned char>(c);
    if (shown_as_is(u)) {
      out += c;
    } else {
      out += byte_code(u);
    }
  }
  // The last byte's code can overshoot: 198 characters plus "(code 10)" make 207, cut here to 200.
  if (out.size() > kShownName) {
    out.resize(kShownName);
    out += "...";
  }
  return out;
}

}  // namespace secdr
