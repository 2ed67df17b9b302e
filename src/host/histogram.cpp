// The histogram: exact integer arithmetic for the shares and the widths, so
// the report does not depend on the host's floating-point formatting.
#include "host/histogram.h"

#include "platform/console_routines.h"
#include "platform/streams.h"

namespace secdr {

int decimal_width(std::uint64_t n) {
  int width = 1;
  while (n >= 10) {
    n /= 10;
    ++width;
  }
  return width;
}

namespace {

__extension__ typedef unsigned __int128 u128;

u128 power_of_ten(int exponent) {
  u128 p = 1;
  for (int k = 0; k < exponent; ++k) p *= 10;
  return p;
}

std::string right_aligned(std::string text, int width) {
  if (static_cast<int>(text.size()) < width) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  }
  return text;
}

}  // namespace

std::string format_share(std::uint64_t count, std::uint64_t total) {
  // Hundredths of the share. A share below 0.001 cannot round to 0.01 even
  // after the 12-digit step, so only the first three decimal places where
  // the first significant digit can stand need the exact computation.
  unsigned hundredths = 0;
  if (count >= total) {
    hundredths = 100;
  } else {
    int first_digit = 0;  // place of the first significant decimal digit
    for (int k = 1; k <= 3; ++k) {
      if (static_cast<u128>(count) * power_of_ten(k) >= total) {
        first_digit = k;
        break;
      }
    }
    if (first_digit != 0) {
      // n = the share in units of 10^-(first_digit + 11), rounded half up:
      // the share to 12 significant digits.
      const u128 scale = power_of_ten(first_digit + 11);
      const u128 n = (2 * static_cast<u128>(count) * scale + total) /
                     (2 * static_cast<u128>(total));
      hundredths = static_cast<unsigned>((200 * n + scale) / (2 * scale));
    }
  }
  std::string text = std::to_string(hundredths / 100) + ".";
  text.push_back(static_cast<char>('0' + hundredths / 10 % 10));
  text.push_back(static_cast<char>('0' + hundredths % 10));
  return text;
}

void histogram(const Counters& counters) {
  Console& console = streams().console();
  const std::uint64_t total = counters.total();
  const int width = decimal_width(total);
  for (int k = 0; k < kOpcodeCount; ++k) {
    std::string entry = k % 3 == 0 ? "" : "   ";
    entry +=
        right_aligned(std::string(signname(static_cast<std::uint8_t>(k))), 7);
    entry += ' ';
    const std::uint64_t count = counters.cycles[static_cast<std::size_t>(k)];
    entry += right_aligned(std::to_string(count), width);
    entry += " [";
    entry += right_aligned(format_share(count, total), 4);
    entry += ']';
    if (k % 3 == 2) entry += '\n';
    console.write(entry);
  }
  writecentered("");
  console.write("total machine cycles = " +
                right_aligned(std::to_string(total), width) + "\n");
}

}  // namespace secdr
