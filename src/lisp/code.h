// Machine code as the generator builds it: lists of items, each list built
// by prepending to what follows it, so that lists share their tails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "instructions/opcode.h"
#include "lisp/datum.h"
#include "positions/source_map.h"

namespace secdr::lisp {

// A code list is the index of its first node; kEnd is the empty list.
using Code = int;
inline constexpr Code kEnd = -1;

struct Item {
  enum class Kind { sign, number, symbol, position, list, datum };
  Kind kind = Kind::sign;
  Opcode op = Opcode::STOP;  // sign
  std::string text;          // symbol
  std::int32_t value = 0;    // number (16 bits)
  int frame = 0;             // position
  int element = 0;
  Code list = kEnd;              // a nested code list
  const Datum* datum = nullptr;  // a quoted constant the machine reads
  SourcePlace place;             // sign: where it was compiled from
};

class CodeStore {
 public:
  struct Node {
    Item item;
    Code next;
  };

  Code push(Item item, Code next) {
    nodes_.push_back(Node{std::move(item), next});
    return static_cast<Code>(nodes_.size() - 1);
  }
  const Node& node(Code c) const { return nodes_[static_cast<std::size_t>(c)]; }
  void mark_call(Code c) {
    nodes_[static_cast<std::size_t>(c)].item.place.call = true;
  }
  // Makes the list go on at `next` after `c`, or a nested list item
  // hold `list`: code left out after it was built.
  void relink(Code c, Code next) {
    nodes_[static_cast<std::size_t>(c)].next = next;
  }
  void relink_list(Code c, Code list) {
    nodes_[static_cast<std::size_t>(c)].item.list = list;
  }

 private:
  std::vector<Node> nodes_;
};

// The places of the signs of `top` in the order the code text holds them.
std::vector<SourcePlace> code_places(const CodeStore& store, Code top);

// The datum `d`, which the machine's reader takes, in the machine's
// notation as an argument list is written: #f and the empty list as (),
// which the reader reads as nil itself, as it reads a typed ().
std::string argument_text(const Datum& d);

// Writes the code list `top` as the text the machine reads, laid out with
// nesting shown by indentation, ending with a line end.
std::string write_code(const CodeStore& store, Code top);

}  // namespace secdr::lisp
