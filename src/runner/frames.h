// The messages between the processes of a search, as data: each kind of
// frame is a struct, `encode` writes any of them as bytes and `decode` reads
// them back, refusing bytes that hold no whole frame of a known kind. The
// first byte of a frame says its kind; numbers are little endian, a text is
// its length in four bytes and then its bytes. On a pipe a frame goes as its
// length in four bytes, then its bytes (`send_frame`, `receive_frame`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runner/search.h"

namespace secdr::runner::frame {

// To a worker: run the sub-search `index`, below `path`, leaving out the
// alternatives `cuts` that an earlier run of it gave away (their paths).
// 'I', u32 index, u32 count of the cuts and each as a text, then the path
// to the frame's end.
struct Item {
  std::uint32_t index = 0;
  std::string path;
  std::vector<std::string> cuts;
  bool operator==(const Item&) const = default;
};

// To a worker: end. 'S'.
struct Stop {
  bool operator==(const Stop&) const = default;
};

// To a worker, before the item `index`: the values gathered for the all-of
// whose choice is number `choice` of the item's path. 'V', u32 index, u32
// choice, then each value as a text.
struct Values {
  std::uint32_t index = 0;
  Collected values;
  bool operator==(const Values&) const = default;
};

// To a worker: give away the oldest open alternative of the sub-search
// `index` that it runs. 'H', u32 index.
struct Share {
  std::uint32_t index = 0;
  bool operator==(const Share&) const = default;
};

// From a worker: the alternative it gave away from the sub-search `index`,
// which it stops short of, or none. 'G', u32 index, u8 whether one was
// given (0 or 1), then its path to the frame's end.
struct Given {
  std::uint32_t index = 0;
  std::optional<std::string> path;
  bool operator==(const Given&) const = default;
};

// From a worker: answers of the sub-search `index`, in its order.
// 'A', u32 index, then each line as a text.
struct Answers {
  std::uint32_t index = 0;
  std::vector<std::string> lines;
  bool operator==(const Answers&) const = default;
};

// From a worker: how the sub-search `index` ended. 'E', u32 index, u8 kind,
// u64 answers, cycles, replayed, collections, marked, u8 branched (0 or 1),
// u32 count of the paths assumed and each as a text, u32 the choice it
// waits at, u32 count of the all-ofs it added to and, for each, u32 its
// choice, u32 count of the values and each as a text; u64 the print of its
// entry, u32 count of the alternatives given away and, for each, its path as
// a text and u64 its print.
struct End {
  std::uint32_t index = 0;
  SubEnd end;
  bool operator==(const End&) const = default;
};

// From a worker: its last frame, after a Stop. 'B'.
struct Bye {
  bool operator==(const Bye&) const = default;
};

using Frame = std::variant<Item, Stop, Answers, End, Bye, Values, Share, Given>;

std::string encode(const Frame& frame);

// The frame that `bytes` hold, or, when they hold none (empty, of an unknown
// kind, cut short, with bytes past the frame's end, a field out of its
// range), why not in `error`.
struct Decoded {
  std::optional<Frame> frame;
  std::string error;
};
Decoded decode(std::string_view bytes);

// Whether `bytes` begin as a share frame does, so that a transport can tell
// a worker of it at once.
inline bool is_share(const std::string& bytes) {
  return !bytes.empty() && bytes[0] == 'H';
}

// The encoded size of an answers frame of `lines` lines of `bytes` bytes in
// all.
constexpr std::size_t answers_size(std::size_t lines, std::size_t bytes) {
  return 5 + 4 * lines + bytes;
}

}  // namespace secdr::runner::frame

namespace secdr::runner {

bool send_frame(int fd, const std::string& message);
// False at the end of the pipe, or when it fails, before a whole message.
bool receive_frame(int fd, std::string& message);

}  // namespace secdr::runner
