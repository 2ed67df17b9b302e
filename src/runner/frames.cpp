// Messages on pipes.
#include "runner/frames.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace secdr::runner {

// Builds and parses length-prefixed messages and moves them whole over file descriptors. Numbers
// appended by put32 and put64 are read back by Fields::get in the same byte order, lowest byte
// first. The frame functions loop over short transfers, so their callers see a complete message or
// false.
void put32(std::string& m, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>(v >> (8 * i)));
}

void put64(std::string& m, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) m.push_back(static_cast<char>(v >> (8 * i)));
}

// Bytes past the end leave their bits zero. With two bytes left, 0x34 then 0x12, get(4) gives
// 0x1234.
std::uint64_t Fields::get(int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes && at_ < m_.size(); ++i, ++at_)
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(m_[at_]))
         << (8 * i);
  return v;
}

std::string Fields::text(std::size_t n) {
  // Clamps a length taken from the message itself, so a cut message gives a shorter text.
  n = std::min(n, m_.size() - at_);
  std::string t = m_.substr(at_, n);
  at_ += n;
  return t;
}

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The pipe has ended; without this return size would stop shrinking and the loop would spin.
    if (n == 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool send_frame(int fd, const std::string& message) {
  std::string frame;
  frame.reserve(message.size() + 4);
  put32(frame, static_cast<std::uint32_t>(message.size()));
  frame += message;
  return write_all(fd, frame.data(), frame.size());
}

bool receive_frame(int fd, std::string& message) {
  unsigned char header[4];
  if (!read_all(fd, reinterpret_cast<char*>(header), 4)) return false;
  const std::uint32_t size = static_cast<std::uint32_t>(header[0]) |
                             (static_cast<std::uint32_t>(header[1]) << 8) |
                             (static_cast<std::uint32_t>(header[2]) << 16) |
                             (static_cast<std::uint32_t>(header[3]) << 24);
  // A reused string takes the new size; after a failed read its contents are not a message.
  message.resize(size);
  return size == 0 || read_all(fd, message.data(), size);
}

}  // namespace secdr::runner
