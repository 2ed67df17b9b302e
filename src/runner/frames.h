// Messages between the processes of a search: a message on a pipe is its
// length in four bytes, then its bytes; numbers in a message are little
// endian.
#pragma once

#include <cstdint>
#include <string>

namespace secdr::runner {

void put32(std::string& m, std::uint32_t v);
void put64(std::string& m, std::uint64_t v);

// Reads a message from its second byte on (the first says what it is); a
// short message reads as zeros.
class Fields {
 public:
  explicit Fields(const std::string& m) : m_(m) {}
  std::uint64_t get(int bytes);
  std::uint32_t get32() { return static_cast<std::uint32_t>(get(4)); }
  std::string text(std::size_t n);
  std::string rest() { return text(m_.size() - at_); }
  bool more() const { return at_ < m_.size(); }

 private:
  const std::string& m_;
  std::size_t at_ = 1;
};

bool send_frame(int fd, const std::string& message);
// False at the end of the pipe, or when it fails, before a whole message.
bool receive_frame(int fd, std::string& message);

}  // namespace secdr::runner
