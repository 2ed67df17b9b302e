// The frames of the search: their codec, and their passage on pipes.
#include "runner/frames.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace secdr::runner {

namespace frame {

namespace {

// The first byte of a frame.
enum Kind : char {
  kItem = 'I',
  kStop = 'S',
  kAnswers = 'A',
  kEnd = 'E',
  kBye = 'B',
  kValues = 'V',
  // The inline is_share in frames.h compares a frame's first byte with the letter 'H' itself, so
  // the two have to change together.
  kShare = 'H',
  kGiven = 'G',
};

// Appends the low `bytes` bytes of v, lowest first: put(m, 300, 4) appends 2C 01 00 00. Higher
// bytes are dropped, so the width given must hold the value, and the reader must ask for the same
// width.
void put(std::string& m, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) m.push_back(static_cast<char>(v >> (8 * i)));
}

void put_text(std::string& m, const std::string& text) {
  put(m, text.size(), 4);
  m += text;
}

// Reads the fields of a frame from its second byte on; each read says
// whether the field was whole, and the first that was not says why.
class Fields {
 public:
  Fields(std::string_view bytes, const char* what) : m_(bytes), what_(what) {}

  bool number(std::uint64_t& v, int bytes, const char* field) {
    // at_ never passes m_.size(), so this subtraction cannot wrap, and a field cut short is
    // refused before a byte of it is read.
    if (m_.size() - at_ < static_cast<std::size_t>(bytes))
      return refuse(std::string("it ends inside its ") + field);
    v = 0;
    // Rebuilds what put wrote: 2C 01 00 00 gives 0x2C | 0x01 << 8 = 300. The step through unsigned
    // char keeps a byte of 0x80 or more from being sign-extended over the higher bits.
    for (int i = 0; i < bytes; ++i, ++at_)
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(m_[at_]))
           << (8 * i);
    return true;
  }
  bool u32(std::uint32_t& v, const char* field) {
    std::uint64_t w = 0;
    if (!number(w, 4, field)) return false;
    v = static_cast<std::uint32_t>(w);
    return true;
  }
  bool text(std::string& t, const char* field) {
    std::uint32_t n = 0;
    if (!u32(n, field)) return false;
    // The length is checked against the bytes left before anything is copied, so a damaged length
    // of some billions is refused without memory being taken for it.
    if (m_.size() - at_ < n)
      return refuse(std::string("its ") + field + " of " + std::to_string(n) +
                    " bytes runs past its end");
    t.assign(m_.substr(at_, n));
    at_ += n;
    return true;
  }
  // For a last field that carries no length of its own. It uses up the frame, so no field can
  // follow it.
  std::string rest() {
    std::string t(m_.substr(at_));
    at_ = m_.size();
    return t;
  }
  bool more() const { return at_ < m_.size(); }
  // The frame must end here.
  bool ends() {
    if (!more()) return true;
    return refuse(std::to_string(m_.size() - at_) +
                  " bytes follow its last field");
  }
  // Keeps the first reason only, since a later refusal would merely follow from it. The result is
  // false so that a reader can refuse and return in one statement.
  bool refuse(const std::string& why) {
    if (error_.empty())
      error_ = std::string(what_) + " of " + std::to_string(m_.size()) +
               " bytes: " + why;
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  std::string_view m_;
  const char* what_;
  // Begins behind the kind byte, which decode has already looked at. decode turns an empty frame
  // away before it makes a Fields, so at_ is within the frame from the start.
  std::size_t at_ = 1;
  std::string error_;
};

// Shared by the values frame and by each all-of inside an end frame; read_values must take the
// fields in this same order.
void put_values(std::string& m, const Collected& c) {
  put(m, c.choice, 4);
  put(m, c.values.size(), 4);
  for (const std::string& v : c.values) put_text(m, v);
}

bool read_values(Fields& f, Collected& c) {
  std::uint32_t count = 0;
  if (!f.u32(c.choice, "choice") || !f.u32(count, "count of values"))
    return false;
  // The values are added one by one and nothing is reserved from `count`, so a count larger than
  // the frame can hold fails at the first missing text.
  for (std::uint32_t k = 0; k < count; ++k) {
    std::string v;
    if (!f.text(v, "value")) return false;
    c.values.push_back(std::move(v));
  }
  return true;
}

bool read_end(Fields& f, End& e) {
  std::uint64_t kind = 0;
  std::uint64_t branched = 0;
  std::uint32_t assumed = 0;
  SubEnd& end = e.end;
  if (!f.u32(e.index, "index") || !f.number(kind, 1, "kind")) return false;
  // Checked before the cast, so that no number above `waits` becomes a SubEnd::Kind. A kind placed
  // after `waits` would need this bound moved.
  if (kind > static_cast<std::uint64_t>(SubEnd::Kind::waits))
    return f.refuse("its kind " + std::to_string(kind) + " is none");
  end.kind = static_cast<SubEnd::Kind>(kind);
  if (!f.number(end.answers, 8, "count of answers") ||
      !f.number(end.cycles, 8, "cycles") ||
      !f.number(end.replayed, 8, "replayed cycles") ||
      !f.number(end.collections, 8, "collections") ||
      !f.number(end.marked, 8, "cells marked") ||
      !f.number(branched, 1, "branched flag"))
    return false;
  if (branched > 1)
    return f.refuse("its branched flag " + std::to_string(branched) +
                    " is neither 0 nor 1");
  end.branched = branched != 0;
  if (!f.u32(assumed, "count of paths assumed")) return false;
  for (std::uint32_t k = 0; k < assumed; ++k) {
    std::string path;
    if (!f.text(path, "path assumed")) return false;
    end.assumed.push_back(std::move(path));
  }
  std::uint32_t collected = 0;
  if (!f.u32(end.waits_at, "choice waited at") ||
      !f.u32(collected, "count of all-ofs added to"))
    return false;
  for (std::uint32_t k = 0; k < collected; ++k) {
    // Filled in place; if a later field is refused the half-read End is dropped, because decode
    // moves it into the result only when read_end succeeds.
    Collected& c = end.collected.emplace_back();
    if (!read_values(f, c)) return false;
  }
  std::uint32_t given = 0;
  if (!f.number(end.entry_print, 8, "print of its entry") ||
      !f.u32(given, "count of alternatives given away"))
    return false;
  for (std::uint32_t k = 0; k < given; ++k) {
    GivenAway& g = end.given_away.emplace_back();
    if (!f.text(g.path, "path given away") ||
        !f.number(g.print, 8, "print of a path given away"))
      return false;
  }
  return f.ends();
}

}  // namespace

std::string encode(const Frame& frame) {
  std::string m;
  struct Writer {
    std::string& m;
    void operator()(const Item& f) const {
      m.push_back(kItem);
      put(m, f.index, 4);
      put(m, f.cuts.size(), 4);
      for (const std::string& cut : f.cuts) put_text(m, cut);
      // The path goes last and without a length, so all that is counted must come before it. Index
      // 2, no cuts and path "01" make 'I', 02 00 00 00, 00 00 00 00, '0', '1': 11 bytes.
      m += f.path;
    }
    void operator()(const Stop&) const { m.push_back(kStop); }
    void operator()(const Answers& f) const {
      m.push_back(kAnswers);
      put(m, f.index, 4);
      // No count of the lines is written; decode reads texts until the frame ends. answers_size
      // depends on this layout: two lines of 3 bytes each take 5 + 4 * 2 + 6 = 19 bytes.
      for (const std::string& line : f.lines) put_text(m, line);
    }
    void operator()(const End& f) const {
      const SubEnd& e = f.end;
      m.push_back(kEnd);
      put(m, f.index, 4);
      put(m, static_cast<std::uint64_t>(e.kind), 1);
      // read_end takes these five by position, so both lists must keep one order; a swap would
      // still decode, with the counts exchanged.
      for (std::uint64_t v :
           {e.answers, e.cycles, e.replayed, e.collections, e.marked})
        put(m, v, 8);
      put(m, e.branched ? 1 : 0, 1);
      put(m, e.assumed.size(), 4);
      for (const std::string& a : e.assumed) put_text(m, a);
      put(m, e.waits_at, 4);
      put(m, e.collected.size(), 4);
      for (const Collected& c : e.collected) put_values(m, c);
      put(m, e.entry_print, 8);
      put(m, e.given_away.size(), 4);
      for (const GivenAway& g : e.given_away) {
        put_text(m, g.path);
        put(m, g.print, 8);
      }
    }
    void operator()(const Share& f) const {
      m.push_back(kShare);
      put(m, f.index, 4);
    }
    void operator()(const Given& f) const {
      m.push_back(kGiven);
      put(m, f.index, 4);
      // The flag keeps "none given" apart from a given path that is empty, since both would
      // otherwise end right after the index.
      put(m, f.path ? 1 : 0, 1);
      if (f.path) m += *f.path;
    }
    void operator()(const Values& f) const {
      m.push_back(kValues);
      put(m, f.index, 4);
      put_values(m, f.values);
    }
    void operator()(const Bye&) const { m.push_back(kBye); }
  };
  // The visit needs an overload for each alternative of Frame, so a new kind of frame does not
  // compile until it is written here. decode has no such check and must be extended by hand.
  std::visit(Writer{m}, frame);
  return m;
}

Decoded decode(std::string_view bytes) {
  Decoded d;
  if (bytes.empty()) {
    d.error = "an empty frame";
    return d;
  }
  // For the kinds that are their first byte alone: any byte after it is an error.
  auto bare = [&](const char* what, auto frame) {
    Fields f(bytes, what);
    if (f.ends())
      d.frame = frame;
    else
      d.error = f.error();
  };
  switch (bytes[0]) {
    case kItem: {
      Fields f(bytes, "an item frame");
      Item item;
      std::uint32_t cuts = 0;
      bool whole = f.u32(item.index, "index") && f.u32(cuts, "count of cuts");
      // `whole` in the condition ends the loop at the first cut that is refused, whatever the
      // count claims.
      for (std::uint32_t k = 0; whole && k < cuts; ++k)
        whole = f.text(item.cuts.emplace_back(), "cut");
      if (whole) {
        item.path = f.rest();
        d.frame = std::move(item);
      } else {
        d.error = f.error();
      }
      break;
    }
    case kStop:
      bare("a stop frame", Stop{});
      break;
    case kAnswers: {
      Fields f(bytes, "an answers frame");
      Answers answers;
      bool whole = f.u32(answers.index, "index");
      // A frame that ends right after its index is valid and holds no lines.
      while (whole && f.more()) {
        std::string line;
        whole = f.text(line, "line");
        if (whole) answers.lines.push_back(std::move(line));
      }
      if (whole)
        d.frame = std::move(answers);
      else
        d.error = f.error();
      break;
    }
    case kEnd: {
      Fields f(bytes, "an end frame");
      End end;
      if (read_end(f, end))
        d.frame = std::move(end);
      else
        d.error = f.error();
      break;
    }
    case kBye:
      bare("a bye frame", Bye{});
      break;
    case kShare: {
      Fields f(bytes, "a share frame");
      Share share;
      if (f.u32(share.index, "index") && f.ends())
        d.frame = share;
      else
        d.error = f.error();
      break;
    }
    case kGiven: {
      Fields f(bytes, "a given frame");
      Given given;
      std::uint64_t has = 0;
      if (!f.u32(given.index, "index") || !f.number(has, 1, "given flag")) {
        d.error = f.error();
      } else if (has > 1) {
        f.refuse("its given flag " + std::to_string(has) +
                 " is neither 0 nor 1");
        d.error = f.error();
      } else if (has == 0 && !f.ends()) {
        d.error = f.error();
      } else {
        if (has == 1) given.path = f.rest();
        d.frame = std::move(given);
      }
      break;
    }
    case kValues: {
      Fields f(bytes, "a values frame");
      Values values;
      if (f.u32(values.index, "index") && read_values(f, values.values) &&
          f.ends())
        d.frame = std::move(values);
      else
        d.error = f.error();
      break;
    }
    default: {
      // As unsigned char, a byte such as 0xC8 is reported as 200 and not as a negative number.
      const auto first = static_cast<unsigned char>(bytes[0]);
      d.error = "a frame of " + std::to_string(bytes.size()) +
                " bytes whose first byte, " + std::to_string(first) +
                ", is no kind of frame";
      break;
    }
  }
  return d;
}

}  // namespace frame

namespace {

// write may take only part of the bytes, so the loop goes on from where it stopped, and a call
// interrupted by a signal is made again.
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
    // The pipe ended before `size` bytes came. The caller gets the same false as for an error,
    // even when some bytes had arrived.
    if (n == 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool send_frame(int fd, const std::string& message) {
  const auto size = static_cast<std::uint32_t>(message.size());
  // Length and message are joined in one buffer, so that they are handed to write together.
  std::string frame;
  frame.reserve(message.size() + 4);
  for (int i = 0; i < 4; ++i)
    frame.push_back(static_cast<char>(size >> (8 * i)));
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
  // The length is taken as sent, and the string is sized to it before the body is read.
  message.resize(size);
  // A length of 0 is a whole message, left empty; decode is what refuses it, as an empty frame.
  return size == 0 || read_all(fd, message.data(), size);
}

}  // namespace secdr::runner
