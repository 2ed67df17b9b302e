// The source reader: characters to data with their positions. Comments,
// quote, booleans, decimal integers of 32 bits and Scheme's identifiers;
// everything else of Scheme's notation is an error that names it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lisp/datum.h"

namespace secdr::lisp {

namespace {

bool is_delimiter(int c) {
  return c < 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
         c == '\f' || c == '\v' || c == '(' || c == ')' || c == '[' ||
         c == ']' || c == '"' || c == ';' || c == '\'';
}

bool is_identifier_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= '0' && c <= '9'))
    return true;
  return std::string_view("!$%&*/:<=>?^_~+-.@").find(c) !=
         std::string_view::npos;
}

class SourceReader {
 public:
  explicit SourceReader(std::string_view text) : text_(text) {}

  std::vector<Datum> read_all() {
    std::vector<Datum> data;
    for (;;) {
      skip_blanks();
      if (at_end()) return data;
      data.push_back(read_datum(0));
    }
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  int peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size()
               ? static_cast<unsigned char>(text_[pos_ + ahead])
               : -1;
  }
  Pos here() const { return {line_, column_}; }
  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++pos_;
  }

  void skip_blanks() {
    for (;;) {
      const int c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
          c == '\v') {
        advance();
      } else if (c == ';') {
        while (!at_end() && peek() != '\n') advance();
      } else if (c == '#' && peek(1) == '|') {
        skip_block_comment();
      } else {
        return;
      }
    }
  }

  // Block comments nest; an unclosed one is reported where it opens.
  void skip_block_comment() {
    std::vector<Pos> open;
    open.push_back(here());
    advance();
    advance();
    while (!open.empty()) {
      if (at_end()) error_at(open.back(), "block comment is not closed");
      if (peek() == '|' && peek(1) == '#') {
        advance();
        advance();
        open.pop_back();
      } else if (peek() == '#' && peek(1) == '|') {
        open.push_back(here());
        advance();
        advance();
      } else {
        advance();
      }
    }
  }

  Datum read_datum(int depth) {
    const Pos start = here();
    const int c = peek();
    if (c == '(' || c == '[') return read_list(depth);
    if (c == ')' || c == ']')
      error_at(start, std::string("unexpected '") + char(c) + "'");
    if (c == '\'') {
      advance();
      skip_blanks();
      if (at_end()) error_at(start, "quote without a datum");
      Datum quoted;
      quoted.pos = start;
      Datum keyword;
      keyword.kind = Datum::Kind::symbol;
      keyword.pos = start;
      keyword.name = "quote";
      quoted.items.push_back(std::move(keyword));
      if (depth + 1 > kMaxSourceNesting) nesting_error(start);
      quoted.items.push_back(read_datum(depth + 1));
      return quoted;
    }
    if (c == '"') error_at(start, "strings are not supported");
    if (c == '`' || c == ',') error_at(start, "quasiquote is not supported");
    if (c == '#') return read_hash(start);
    if (c == '|') error_at(start, "'|' symbols are not supported");
    if (c < 0x21 || c > 0x7e || !is_identifier_char(static_cast<char>(c)))
      error_at(start, "invalid character " + describe(c));
    return read_atom(start);
  }

  static std::string describe(int c) {
    if (c >= 0x21 && c <= 0x7e) return std::string("'") + char(c) + "'";
    return "(code " + std::to_string(c) + ")";
  }

  [[noreturn]] static void nesting_error(Pos pos) {
    error_at(pos, "lists nested more than " +
                      std::to_string(kMaxSourceNesting) + " deep");
  }

  Datum read_list(int depth) {
    const Pos start = here();
    if (depth + 1 > kMaxSourceNesting) nesting_error(start);
    const char open = static_cast<char>(peek());
    const char close = open == '[' ? ']' : ')';
    const auto not_closed = [open] {
      return std::string("unbalanced parenthesis: '") + open +
             "' is not closed";
    };
    advance();
    Datum list;
    list.pos = start;
    for (;;) {
      skip_blanks();
      if (at_end()) error_at(start, not_closed());
      const int c = peek();
      if (c == ')' || c == ']') {
        if (c != close)
          error_at(here(),
                   std::string("'") + char(c) + "' closes '" + open + "'");
        advance();
        return list;
      }
      if (c == '.' && is_delimiter(peek(1))) {
        const Pos dot = here();
        if (list.items.empty()) error_at(dot, "'.' before any element");
        advance();
        skip_blanks();
        if (at_end()) error_at(start, not_closed());
        if (peek() == ')' || peek() == ']')
          error_at(dot, "'.' without a datum after it");
        list.tail = std::make_shared<Datum>(read_datum(depth + 1));
        skip_blanks();
        if (at_end()) error_at(start, not_closed());
        if (peek() != close)
          error_at(here(), std::string("expected '") + close +
                               "' after the datum that follows '.'");
        advance();
        return list;
      }
      list.items.push_back(read_datum(depth + 1));
    }
  }

  Datum read_hash(Pos start) {
    std::string token;
    while (!is_delimiter(peek())) {
      token += static_cast<char>(peek());
      advance();
    }
    std::string lower;
    for (char ch : token)
      lower +=
          (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    Datum d;
    d.kind = Datum::Kind::boolean;
    d.pos = start;
    if (lower == "#t" || lower == "#true") {
      d.truth = true;
      return d;
    }
    if (lower == "#f" || lower == "#false") return d;
    if (token.empty() || token == "#") {
      if (peek() == '(') error_at(start, "vectors are not supported");
      error_at(start, "invalid character '#'");
    }
    if (lower.size() > 1 && lower[1] == '\\')
      error_at(start, "characters are not supported");
    error_at(start, "unknown syntax " + token);
  }

  Datum read_atom(Pos start) {
    std::string token;
    while (!is_delimiter(peek())) {
      const int c = peek();
      if (c < 0x21 || c > 0x7e || !is_identifier_char(static_cast<char>(c)))
        error_at(here(), "invalid character " + describe(c));
      token += static_cast<char>(c);
      advance();
    }
    if (token == ".") error_at(start, "'.' outside a list");
    Datum d;
    d.pos = start;
    if (looks_numeric(token)) {
      d.kind = Datum::Kind::integer;
      d.value = parse_integer(token, start);
      return d;
    }
    d.kind = Datum::Kind::symbol;
    for (char& ch : token)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    d.name = std::move(token);
    return d;
  }

  // A token is a number when it starts with a digit, or with a sign or a
  // point followed by a digit; the rest must then be an integer.
  static bool looks_numeric(std::string_view t) {
    auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    if (digit(t[0])) return true;
    if (t.size() > 1 && (t[0] == '+' || t[0] == '-' || t[0] == '.') &&
        (digit(t[1]) || (t[1] == '.' && t.size() > 2 && digit(t[2]))))
      return true;
    return false;
  }

  static std::int32_t parse_integer(std::string_view t, Pos pos) {
    std::size_t i = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
      negative = t[0] == '-';
      i = 1;
    }
    if (i == t.size()) error_at(pos, "not a number: " + std::string(t));
    std::int64_t magnitude = 0;
    bool too_big = false;
    for (; i < t.size(); ++i) {
      const char ch = t[i];
      if (ch < '0' || ch > '9')
        error_at(pos, "only integers are supported: " + std::string(t));
      if (!too_big) {
        magnitude = magnitude * 10 + (ch - '0');
        if (magnitude > 2147483648LL) too_big = true;
      }
    }
    const std::int64_t v = negative ? -magnitude : magnitude;
    if (too_big || v > 2147483647LL || v < -2147483648LL)
      error_at(pos, "integer " + std::string(t) +
                        " is outside -2147483648..2147483647");
    return static_cast<std::int32_t>(v);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
};

}  // namespace

std::vector<Datum> read_source(std::string_view source) {
  return SourceReader(source).read_all();
}

}  // namespace secdr::lisp
