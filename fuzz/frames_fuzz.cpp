// The parallel search's frames on arbitrary bytes: a frame is refused with
// a reason of one line, or taken, and then it is written back as the same
// bytes. The same bytes, cut into frames from workers, drive the
// coordinator through a link that plays them: whatever the workers send, it
// ends, and it counts every answer it hands on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "runner/frames.h"
#include "runner/parallel.h"
#include "runner/search.h"

namespace {

using secdr::runner::CoordinatorLink;

// Plays the input as the frames of three workers: a byte that names the
// worker (and, at 0xff, a lost worker), a byte of length, then the frame.
class PlayedLink final : public CoordinatorLink {
 public:
  explicit PlayedLink(std::string_view input) : input_(input) {}
  int workers() const override { return 3; }
  void send(int worker, const std::string& frame) override {
    if (worker < 0 || worker >= workers())
      secdr::fuzz::fail("a frame sent to no worker");
    if (!secdr::runner::frame::decode(frame).frame)
      secdr::fuzz::fail("the coordinator sent what is no frame");
  }
  Received receive(int& worker, std::string& frame) override {
    if (input_.size() < 2) return Received::none;
    const auto who = static_cast<unsigned char>(input_[0]);
    const std::size_t size = std::min<std::size_t>(
        static_cast<unsigned char>(input_[1]), input_.size() - 2);
    frame.assign(input_.substr(2, size));
    input_.remove_prefix(2 + size);
    worker = who == 0xff ? 0 : who % 4;  // 3 is a worker that is not there
    return who == 0xff ? Received::lost : Received::frame;
  }
  void close() override { closed = true; }
  bool closed = false;

 private:
  std::string_view input_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace secdr::runner;
  const std::string bytes = secdr::fuzz::as_text(data, size);
  const frame::Decoded d = frame::decode(bytes);
  if (!d.frame) {
    if (d.error.empty() || d.error.find('\n') != std::string::npos)
      secdr::fuzz::fail("a refusal that is not one line", d.error);
  } else if (frame::encode(*d.frame) != bytes) {
    secdr::fuzz::fail("a frame that is not written back as it was read");
  }

  Split split;
  split.paths = {"00", "01", "1"};
  split.order = {2, 0, 1};
  for (const bool print : {true, false}) {
    PlayedLink link(bytes);
    SearchRequest request;
    request.print = print;
    request.max_answers = bytes.empty() ? 0 : bytes.back() & 7;
    std::uint64_t handed = 0;
    const Merged merged =
        coordinate(link, split, request, [&](const std::string&) { ++handed; });
    if (!link.closed) secdr::fuzz::fail("a link left open");
    if (print && merged.answers != handed)
      secdr::fuzz::fail("answers handed on that were not counted");
    if (request.max_answers != 0 && merged.answers > request.max_answers)
      secdr::fuzz::fail("more answers than were asked for");
  }
  return 0;
}
