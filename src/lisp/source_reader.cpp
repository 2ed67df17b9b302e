// The source reader: characters to data with their positions. Comments,
// quote, booleans, decimal integers of 32 bits and Scheme's identifiers;
// everything else of Scheme's notation is an error that names it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lisp/reader.h"
#include "platform/shown_text.h"

namespace secdr::lisp {

namespace {

// The -1 that peek() gives at the end of a piece counts as a delimiter, which is what ends the
// loops of read_hash and read_atom there. A quote is one too, so a'b reads as the symbol a
// followed by 'b.
bool is_delimiter(int c) {
  return c < 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
         c == '\f' || c == '\v' || c == '(' || c == ')' || c == '[' ||
         c == ']' || c == '"' || c == ';' || c == '\'';
}

// No character accepted here is a delimiter, so a token that begins with one is never empty.
bool is_identifier_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= '0' && c <= '9'))
    return true;
  return std::string_view("!$%&*/:<=>?^_~+-.@").find(c) !=
         std::string_view::npos;
}

// Callers pass a byte already read, not the -1 of the end. Bytes outside 0x21..0x7e are shown by
// their code, as they may not be printable.
std::string describe(int c) {
  if (c >= 0x21 && c <= 0x7e) return std::string("'") + char(c) + "'";
  return byte_code(static_cast<unsigned char>(c));
}

[[noreturn]] void nesting_error(Pos pos) {
  error_at(pos, "lists nested more than " + std::to_string(kMaxSourceNesting) +
                    " deep");
}

// A token is a number when it starts with a digit, or with a sign or a
// point followed by a digit; the rest must then be an integer.
bool looks_numeric(std::string_view t) {
  auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  // Reads t[0] unchecked, so the token must not be empty.
  if (digit(t[0])) return true;
  // So -5, .5 and +.5 count as numbers, while -, -x and ... stay symbols.
  if (t.size() > 1 && (t[0] == '+' || t[0] == '-' || t[0] == '.') &&
      (digit(t[1]) || (t[1] == '.' && t.size() > 2 && digit(t[2]))))
    return true;
  return false;
}

std::int32_t parse_integer(std::string_view t, Pos pos) {
  std::size_t i = 0;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    i = 1;
  }
  if (i == t.size()) error_at(pos, "not a number: " + std::string(t));
  std::int64_t magnitude = 0;
  // Once set, the magnitude grows no more and cannot overflow, but the scan goes on: 99999999999.5
  // is reported as no integer rather than as out of range.
  bool too_big = false;
  for (; i < t.size(); ++i) {
    const char ch = t[i];
    if (ch < '0' || ch > '9')
      error_at(pos, "only integers are supported: " + std::string(t));
    if (!too_big) {
      magnitude = magnitude * 10 + (ch - '0');
      // The bound is one above the largest positive value so that -2147483648 can be read; the
      // check after the loop refuses the same digits without the minus.
      if (magnitude > 2147483648LL) too_big = true;
    }
  }
  const std::int64_t v = negative ? -magnitude : magnitude;
  if (too_big || v > 2147483647LL || v < -2147483648LL)
    error_at(pos, "integer " + std::string(t) +
                      " is outside -2147483648..2147483647");
  return static_cast<std::int32_t>(v);
}

}  // namespace

// ---- the lexer

void Lexer::feed(std::string_view text, Pos start) {
  // Only a view is kept, so the characters must outlive the reading of the piece. comments_ is
  // left alone on purpose, as an open block comment goes on into the new text.
  text_ = text;
  pos_ = 0;
  line_ = start.line;
  column_ = start.column;
}

// The cast to unsigned char keeps a byte such as 0xff from being taken for the -1 that marks the
// end.
int Lexer::peek(std::size_t ahead) const {
  return pos_ + ahead < text_.size()
             ? static_cast<unsigned char>(text_[pos_ + ahead])
             : -1;
}

// Must not be called at the end of the piece, as text_[pos_] is read unchecked. Columns count
// bytes, a tab being one.
void Lexer::advance() {
  if (text_[pos_] == '\n') {
    ++line_;
    column_ = 1;
  } else {
    ++column_;
  }
  ++pos_;
}

bool Lexer::skip_blanks() {
  for (;;) {
    // This comes first so that a comment left open by an earlier piece is resumed before anything
    // is read as a blank or a token. If it is still open afterwards, the piece has run out.
    if (in_comment()) pass_block_comment();
    if (in_comment()) return false;
    const int c = peek();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
        c == '\v') {
      // The line end that stops a ';' comment is passed here on the next round.
      advance();
    } else if (c == ';') {
      while (!at_end() && peek() != '\n') advance();
    } else if (c == '#' && peek(1) == '|') {
      // Both characters are passed at once; otherwise the '|' of "#|#" would pair with the second
      // '#' and close the comment it opens.
      comments_.push_back(here());
      advance();
      advance();
    } else {
      return !at_end();
    }
  }
}

// Block comments nest; each open one is remembered where it opens, so that
// one left open at the end of the input is reported there.
void Lexer::pass_block_comment() {
  while (!comments_.empty() && !at_end()) {
    if (peek() == '|' && peek(1) == '#') {
      advance();
      advance();
      comments_.pop_back();
    } else if (peek() == '#' && peek(1) == '|') {
      comments_.push_back(here());
      advance();
      advance();
    } else {
      advance();
    }
  }
}

Token Lexer::next() {
  Token t;
  // A fresh token has kind end, so it serves as the answer when nothing is left; its position is
  // not set then.
  if (!skip_blanks()) return t;
  const Pos start = here();
  t.pos = start;
  const int c = peek();
  if (c == '(' || c == '[' || c == ')' || c == ']') {
    t.kind = (c == '(' || c == '[') ? Token::Kind::open : Token::Kind::close;
    t.bracket = static_cast<char>(c);
    advance();
    return t;
  }
  if (c == '\'') {
    t.kind = Token::Kind::quote;
    advance();
    return t;
  }
  // These characters would fail as invalid further down; testing them first lets the error name
  // the notation that is missing.
  if (c == '"') error_at(start, "strings are not supported");
  if (c == '`' || c == ',') error_at(start, "quasiquote is not supported");
  if (c == '|') error_at(start, "'|' symbols are not supported");
  if (c == '#') {
    t.kind = Token::Kind::atom;
    t.atom = read_hash(start);
    return t;
  }
  if (c < 0x21 || c > 0x7e || !is_identifier_char(static_cast<char>(c)))
    error_at(start, "invalid character " + describe(c));
  // A point is the dot of a dotted tail only when it stands alone, as in (a . b) or (a .(b)); .5
  // and ... go on to read_atom.
  if (c == '.' && is_delimiter(peek(1))) {
    t.kind = Token::Kind::dot;
    advance();
    return t;
  }
  t.kind = Token::Kind::atom;
  t.atom = read_atom(start);
  return t;
}

Datum Lexer::read_hash(Pos start) {
  std::string token;
  // Takes everything up to a delimiter unchecked, so that an unknown syntax is reported with its
  // whole token.
  while (!is_delimiter(peek())) {
    token += static_cast<char>(peek());
    advance();
  }
  std::string lower;
  for (char ch : token)
    lower += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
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
  // For #\( the token is just the '#' and the backslash, since the parenthesis is a delimiter, and
  // it is still recognized here.
  if (lower.size() > 1 && lower[1] == '\\')
    error_at(start, "characters are not supported");
  error_at(start, "unknown syntax " + token);
}

Datum Lexer::read_atom(Pos start) {
  std::string token;
  while (!is_delimiter(peek())) {
    const int c = peek();
    if (c < 0x21 || c > 0x7e || !is_identifier_char(static_cast<char>(c)))
      error_at(here(), "invalid character " + describe(c));
    token += static_cast<char>(c);
    advance();
  }
  Datum d;
  d.pos = start;
  if (looks_numeric(token)) {
    d.kind = Datum::Kind::integer;
    d.value = parse_integer(token, start);
    return d;
  }
  d.kind = Datum::Kind::symbol;
  // Symbols are folded to lower case, so Foo and foo are the same name.
  for (char& ch : token)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  d.name = std::move(token);
  return d;
}

// ---- the builder of data

bool DatumBuilder::push(Token token) {
  // A quote's nesting is counted once something follows it, as a quote
  // with nothing after it is reported as such.
  if (!stack_.empty() && stack_.back().kind == Frame::Kind::quote &&
      stack_.back().datum.items.size() == 1 &&
      stack_.size() > static_cast<std::size_t>(kMaxSourceNesting))
    nesting_error(stack_.back().datum.pos);
  // Points into stack_, so it is valid only until a frame is pushed or popped.
  Frame* top = stack_.empty() ? nullptr : &stack_.back();
  const bool in_list = top != nullptr && top->kind == Frame::Kind::list;
  if (in_list && top->stage == Frame::Stage::after_tail) {
    const char close = top->open == '[' ? ']' : ')';
    if (token.kind != Token::Kind::close || token.bracket != close)
      error_at(token.pos, std::string("expected '") + close +
                              "' after the datum that follows '.'");
  }
  switch (token.kind) {
    case Token::Kind::open: {
      // Quotes occupy frames as well, so they count towards the limit together with the lists.
      if (stack_.size() + 1 > static_cast<std::size_t>(kMaxSourceNesting))
        nesting_error(token.pos);
      Frame f;
      f.open = token.bracket;
      f.datum.pos = token.pos;
      stack_.push_back(std::move(f));
      return false;
    }
    case Token::Kind::quote: {
      Frame f;
      f.kind = Frame::Kind::quote;
      f.datum.pos = token.pos;
      Datum keyword;
      keyword.kind = Datum::Kind::symbol;
      keyword.pos = token.pos;
      keyword.name = "quote";
      // The frame starts out holding the symbol quote, so 'x becomes the list (quote x) as soon as
      // add() puts the second item in.
      f.datum.items.push_back(std::move(keyword));
      stack_.push_back(std::move(f));
      return false;
    }
    case Token::Kind::close: {
      // Also refuses a bracket right after a quote, as in (a '), where the innermost frame is the
      // quote and not the list.
      if (!in_list)
        error_at(token.pos, std::string("unexpected '") + token.bracket + "'");
      if (top->stage == Frame::Stage::tail)
        error_at(top->dot, "'.' without a datum after it");
      const char close = top->open == '[' ? ']' : ')';
      if (token.bracket != close)
        error_at(token.pos, std::string("'") + token.bracket + "' closes '" +
                                top->open + "'");
      // The datum is moved out before the pop destroys its frame.
      Datum list = std::move(top->datum);
      stack_.pop_back();
      return add(std::move(list));
    }
    case Token::Kind::dot:
      // A second point, as in (a . . b), ends up here too, since the stage is already tail.
      if (!in_list || top->stage != Frame::Stage::items)
        error_at(token.pos, "'.' outside a list");
      if (top->datum.items.empty())
        error_at(token.pos, "'.' before any element");
      top->stage = Frame::Stage::tail;
      top->dot = token.pos;
      return false;
    case Token::Kind::atom:
      return add(std::move(token.atom));
    case Token::Kind::end:
      break;
  }
  return false;
}

bool DatumBuilder::add(Datum d) {
  // Each round closes one quote: for ''x, x completes the inner quote, which then completes the
  // outer one. A list stops the loop, as it waits for its own bracket.
  for (;;) {
    if (stack_.empty()) {
      done_ = std::move(d);
      return true;
    }
    Frame& top = stack_.back();
    if (top.kind == Frame::Kind::list) {
      if (top.stage == Frame::Stage::items) {
        top.datum.items.push_back(std::move(d));
      } else {
        // The tail is kept as read: (a . (b c)) has one item and a list as its tail, not three
        // items.
        top.datum.tail = std::make_shared<Datum>(std::move(d));
        top.stage = Frame::Stage::after_tail;
      }
      return false;
    }
    top.datum.items.push_back(std::move(d));
    // `top` refers to the frame about to be popped, so its datum is taken first.
    d = std::move(top.datum);
    stack_.pop_back();
  }
}

// Moves the datum out, so call it once for each push() that returned true, before the next datum
// completes and overwrites done_.
Datum DatumBuilder::take() { return std::move(done_); }

void DatumBuilder::finish() const {
  if (stack_.empty()) return;
  // Only the innermost open datum is reported: for "(a (b" that is the second parenthesis.
  const Frame& top = stack_.back();
  if (top.kind == Frame::Kind::quote)
    error_at(top.datum.pos, "quote without a datum");
  error_at(top.datum.pos, std::string("unbalanced parenthesis: '") + top.open +
                              "' is not closed");
}

std::vector<Datum> read_source(std::string_view source) {
  Lexer lexer;
  lexer.feed(source, Pos{1, 1});
  DatumBuilder builder;
  std::vector<Datum> data;
  for (;;) {
    Token token = lexer.next();
    if (token.kind == Token::Kind::end) break;
    if (builder.push(std::move(token))) data.push_back(builder.take());
  }
  // Checked before the builder, because an unclosed comment may have swallowed the brackets that
  // would close the lists still open.
  if (lexer.in_comment())
    error_at(lexer.innermost_comment(), "block comment is not closed");
  builder.finish();
  return data;
}

}  // namespace secdr::lisp
