// Finding where each typed datum ends, across lines.
#include "session/datum_reader.h"

#include <cctype>
#include <utility>

namespace secdr::session {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Characters that end an atom. '[' and ']' stand for '(' and ')'; the
// compiler checks that each list closes with the bracket it opened with.
bool is_delimiter(char c) {
  return is_space(c) || c == '(' || c == ')' || c == '[' || c == ']' ||
         c == '\'' || c == ';';
}

bool starts_with(std::string_view line, std::size_t i, std::string_view s) {
  return line.substr(i, s.size()) == s;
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
  return in_datum_ || block_comment_ > 0 || code_command_;
}

void DatumReader::reset() {
  depth_ = 0;
  block_comment_ = 0;
  in_datum_ = false;
  code_command_ = false;
  text_.clear();
}

void DatumReader::start_datum(int column) {
  in_datum_ = true;
  depth_ = 0;
  text_.clear();
  segment_ = static_cast<std::size_t>(column - 1);
  start_ = Position{line_, column};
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

void DatumReader::feed(std::string_view line, std::vector<Item>& out) {
  ++line_;
  if (in_datum_) segment_ = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (block_comment_ > 0) {
      if (starts_with(line, i, "|#")) {
        --block_comment_;
        i += 2;
      } else if (starts_with(line, i, "#|")) {
        ++block_comment_;
        i += 2;
      } else {
        ++i;
      }
      continue;
    }
    if (is_space(c)) {
      ++i;
    } else if (c == ';') {
      break;
    } else if (starts_with(line, i, "#|")) {
      if (!in_datum_) comment_start_ = Position{line_, column_of(i)};
      ++block_comment_;
      i += 2;
    } else if (c == ',' && !in_datum_ && !code_command_) {
      i = read_command(line, i, out);
    } else if (c == '(' || c == '[') {
      if (!in_datum_) start_datum(column_of(i));
      ++depth_;
      ++i;
    } else if (c == ')' || c == ']') {
      if (depth_ == 0) {
        // A ")" that closes nothing: the quotes before it, if any, go too.
        out.push_back(fault(std::string("unexpected '") + c + "'",
                            Position{line_, column_of(i)}));
        reset();
        ++i;
        continue;
      }
      ++i;
      if (--depth_ == 0) end_datum(line, i, out);
    } else if (c == '\'') {
      // A quote begins a datum that ends with the datum quoted.
      if (!in_datum_) start_datum(column_of(i));
      ++i;
    } else {
      if (!in_datum_) start_datum(column_of(i));
      while (i < line.size() && !is_delimiter(line[i])) ++i;
      // An atom at the top level is a whole datum.
      if (depth_ == 0) end_datum(line, i, out);
    }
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
  } else if (block_comment_ > 0) {
    out.push_back(
        fault("the input ends inside a block comment", comment_start_));
  } else if (code_command_) {
    out.push_back(fault("the input ends before the expression of ,code",
                        Position{line_, 1}));
  }
  reset();
}

}  // namespace secdr::session
