// Finding where each typed datum ends, across lines, with the compiler's
// reader.
#include "session/datum_reader.h"

#include <cctype>
#include <utility>

namespace secdr::session {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Characters that end a command's word.
bool is_delimiter(char c) {
  return is_space(c) || c == '(' || c == ')' || c == '[' || c == ']' ||
         c == '\'' || c == ';';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

int column_of(std::size_t i) { return static_cast<int>(i) + 1; }

Item fault(std::string message, Position where) {
  Item item;
  item.kind = Item::Kind::error;
  item.text = std::move(message);
  item.where = where;
  return item;
}

}  // namespace

bool DatumReader::pending() const {
  return in_datum_ || lexer_.in_comment() || code_command_;
}

void DatumReader::reset() {
  builder_.clear();
  lexer_.forget_comments();
  in_datum_ = false;
  code_command_ = false;
  text_.clear();
}

void DatumReader::start_datum(lisp::Pos at) {
  in_datum_ = true;
  text_.clear();
  segment_ = static_cast<std::size_t>(at.column - 1);
  start_ = Position{at.line, at.column};
}

void DatumReader::end_datum(std::string_view line, std::size_t end,
                            std::vector<Item>& out) {
  text_.append(line.substr(segment_, end - segment_));
  Item item;
  if (code_command_) {
    item.kind = Item::Kind::command;
    item.command = "code";
  }
  item.text = std::move(text_);
  item.where = start_;
  out.push_back(std::move(item));
  text_.clear();
  in_datum_ = false;
  code_command_ = false;
}

std::size_t DatumReader::read_command(std::string_view line, std::size_t i,
                                      std::vector<Item>& out) {
  std::size_t end = i + 1;
  std::string word;
  while (end < line.size() && !is_delimiter(line[end])) {
    word.push_back(
        static_cast<char>(std::tolower(static_cast<unsigned char>(line[end]))));
    ++end;
  }
  std::size_t rest = end;
  while (rest < line.size() && is_space(line[rest])) ++rest;
  if (word == "code" && rest < line.size() && line[rest] != ';') {
    // The expression follows, on this line and maybe the next ones.
    code_command_ = true;
    return rest;
  }
  Item item;
  item.kind = Item::Kind::command;
  item.command = std::move(word);
  std::string_view argument = line.substr(rest);
  argument = argument.substr(0, argument.find(';'));
  item.text = std::string(trim(argument));
  item.where = Position{line_, column_of(rest)};
  item.word = Position{line_, column_of(i)};
  out.push_back(std::move(item));
  return line.size();
}

bool DatumReader::step(std::string_view line, std::vector<Item>& out) {
  if (!lexer_.skip_blanks()) return false;
  const std::size_t i = lexer_.offset();
  if (line[i] == ',' && !in_datum_ && !code_command_) {
    // A command takes the rest of the line, or for ",code" the datum after
    // it, which is read on from where it begins.
    lexer_.pass_to(read_command(line, i, out));
    return true;
  }
  bool stray = false;
  try {
    lisp::Token token = lexer_.next();
    if (token.kind == lisp::Token::Kind::end) return false;
    stray = !in_datum_ && token.kind == lisp::Token::Kind::close;
    if (!in_datum_ && !stray) start_datum(token.pos);
    if (builder_.push(std::move(token))) end_datum(line, lexer_.offset(), out);
  } catch (const lisp::CompileError& e) {
    out.push_back(fault(e.message, Position{e.pos.line, e.pos.column}));
    // A bracket that closes nothing stands alone, and the line is read on
    // after it; any other fault ends the datum it is in, and the rest of
    // the line goes with it, as no one can tell where that datum ends.
    if (stray) return true;
    reset();
    return false;
  }
  return true;
}

void DatumReader::feed(std::string_view line, std::vector<Item>& out) {
  ++line_;
  if (in_datum_) segment_ = 0;
  lexer_.feed(line, lisp::Pos{line_, 1});
  while (step(line, out)) {
  }
  if (in_datum_) {
    text_.append(line.substr(segment_));
    text_.push_back('\n');
  }
}

void DatumReader::finish(std::vector<Item>& out) {
  if (in_datum_) {
    out.push_back(
        fault("the input ends before this datum is complete", start_));
  } else if (lexer_.in_comment()) {
    out.push_back(fault("the input ends inside a block comment",
                        Position{lexer_.outermost_comment().line,
                                 lexer_.outermost_comment().column}));
  } else if (code_command_) {
    out.push_back(fault("the input ends before the expression of ,code",
                        Position{line_, 1}));
  }
  reset();
}

}  // namespace secdr::session
