// The writer of the code text: the machine's notation, one instruction and
// its operands together, nested code lists indented under their opening
// parenthesis as in the hand-written examples. The layout depends on the
// code alone.
#include <string>
#include <string_view>

#include "lisp/code.h"

namespace secdr::lisp {

namespace {

constexpr std::size_t kWidth = 78;

// `empty` is how #f and the empty list are written.
void write_datum(const Datum& d, std::string& out, std::string_view empty) {
  switch (d.kind) {
    case Datum::Kind::integer:
      out += std::to_string(d.value);
      return;
    case Datum::Kind::boolean:
      out += empty;  // only #f is written; #t is built by code
      return;
    case Datum::Kind::symbol:
      out += d.name;
      return;
    case Datum::Kind::list:
      break;
  }
  if (d.items.empty()) {
    if (d.tail)
      write_datum(*d.tail, out, empty);
    else
      out += empty;
    return;
  }
  out += '(';
  for (std::size_t i = 0; i < d.items.size(); ++i) {
    if (i > 0) out += ' ';
    write_datum(d.items[i], out, empty);
  }
  if (d.tail) {
    out += " . ";
    write_datum(*d.tail, out, empty);
  }
  out += ')';
}

class Writer {
 public:
  explicit Writer(const CodeStore& store) : store_(store) {}

  std::string run(Code top) {
    write_list(top, 0);
    out_ += '\n';
    return std::move(out_);
  }

 private:
  // The items of one instruction: the sign and its operands.
  struct Instruction {
    Code first;
    int count;
  };

  std::vector<Instruction> split(Code c) const {
    std::vector<Instruction> out;
    while (c != kEnd) {
      const Item& item = store_.node(c).item;
      int n = 1;
      if (item.kind == Item::Kind::sign) n += operand_count(item.op);
      out.push_back({c, n});
      for (int i = 0; i < n && c != kEnd; ++i) c = store_.node(c).next;
    }
    return out;
  }

  // The instruction on one line, or nothing when it is longer than
  // `limit` characters.
  bool flat_instruction(const Instruction& ins, std::size_t limit,
                        std::string& text) const {
    Code c = ins.first;
    for (int i = 0; i < ins.count && c != kEnd; ++i) {
      if (i > 0) text += ' ';
      if (!flat_item(store_.node(c).item, limit, text)) return false;
      c = store_.node(c).next;
    }
    return text.size() <= limit;
  }

  bool flat_item(const Item& item, std::size_t limit, std::string& text) const {
    switch (item.kind) {
      case Item::Kind::sign:
        text += signtext(item.op);
        break;
      case Item::Kind::symbol:
        text += item.text;
        break;
      case Item::Kind::number:
        text += std::to_string(item.value);
        break;
      case Item::Kind::position:
        text += '(';
        text += std::to_string(item.frame);
        text += " . ";
        text += std::to_string(item.element);
        text += ')';
        break;
      case Item::Kind::datum:
        write_datum(*item.datum, text, "nil");
        break;
      case Item::Kind::list: {
        text += '(';
        bool first = true;
        for (Code c = item.list; c != kEnd; c = store_.node(c).next) {
          if (!first) text += ' ';
          first = false;
          if (!flat_item(store_.node(c).item, limit, text)) return false;
          if (text.size() > limit) return false;
        }
        text += ')';
        break;
      }
    }
    return text.size() <= limit;
  }

  static bool has_list(const CodeStore& store, const Instruction& ins) {
    Code c = ins.first;
    for (int i = 0; i < ins.count && c != kEnd; ++i) {
      if (store.node(c).item.kind == Item::Kind::list) return true;
      c = store.node(c).next;
    }
    return false;
  }

  void newline(std::size_t col) {
    out_ += '\n';
    out_.append(col, ' ');
  }

  // Writes the list starting at the current column `col`: on one line
  // when it fits; otherwise plain instructions fill lines, and each one
  // with a code operand starts a line, as does the one after it.
  void write_list(Code c, std::size_t col) {
    Item whole;
    whole.kind = Item::Kind::list;
    whole.list = c;
    std::string flat;
    if (flat_item(whole, kWidth > col ? kWidth - col : 0, flat)) {
      out_ += flat;
      return;
    }
    out_ += '(';
    const std::size_t indent = col + 1;
    std::size_t cur = indent;
    bool first = true;
    bool after_block = false;
    for (const Instruction& ins : split(c)) {
      const bool block = has_list(store_, ins);
      std::string text;
      const bool fits =
          !block &&
          flat_instruction(ins, kWidth > cur + 1 ? kWidth - cur - 1 : 0, text);
      if (!first) {
        if (after_block || block || !fits) {
          newline(indent);
          cur = indent;
        } else {
          out_ += ' ';
          ++cur;
        }
      }
      first = false;
      after_block = block;
      if (!block) {
        text.clear();
        flat_instruction(ins, static_cast<std::size_t>(-1), text);
        out_ += text;
        cur += text.size();
        continue;
      }
      write_block(ins, cur);
      cur = out_.size() - out_.rfind('\n') - 1;
    }
    out_ += ')';
  }

  // An instruction whose code operands take lines of their own: the sign,
  // then each operand list at the same column, one under the other.
  void write_block(const Instruction& ins, std::size_t col) {
    std::string flat;
    if (flat_instruction(ins, kWidth > col ? kWidth - col : 0, flat)) {
      out_ += flat;
      return;
    }
    Code c = ins.first;
    const Item& head = store_.node(c).item;
    const std::string_view sign =
        head.kind == Item::Kind::sign ? signtext(head.op) : head.text;
    out_ += sign;
    std::size_t operand_col = col + sign.size() + 1;
    c = store_.node(c).next;
    for (int i = 1; i < ins.count && c != kEnd; ++i) {
      const Item& item = store_.node(c).item;
      if (i == 1)
        out_ += ' ';
      else
        newline(operand_col);
      if (item.kind == Item::Kind::list) {
        write_list(item.list, operand_col);
      } else {
        std::string text;
        flat_item(item, static_cast<std::size_t>(-1), text);
        out_ += text;
      }
      c = store_.node(c).next;
    }
  }

  const CodeStore& store_;
  std::string out_;
};

}  // namespace

std::vector<SourcePlace> code_places(const CodeStore& store, Code top) {
  // The lists still to finish, innermost last: the text writes a nested
  // list where it stands, before the rest of the list around it.
  std::vector<SourcePlace> out;
  std::vector<Code> rest{top};
  while (!rest.empty()) {
    const Code c = rest.back();
    if (c == kEnd) {
      rest.pop_back();
      continue;
    }
    const CodeStore::Node& node = store.node(c);
    rest.back() = node.next;
    if (node.item.kind == Item::Kind::sign) out.push_back(node.item.place);
    if (node.item.kind == Item::Kind::list) rest.push_back(node.item.list);
  }
  return out;
}

std::string argument_text(const Datum& d) {
  std::string text;
  write_datum(d, text, "()");
  return text;
}

std::string write_code(const CodeStore& store, Code top) {
  return Writer(store).run(top);
}

}  // namespace secdr::lisp
