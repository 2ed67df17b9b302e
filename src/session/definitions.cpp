// The session's definitions and the program assembled from them.
#include "session/definitions.h"

#include <algorithm>
#include <cctype>

namespace secdr::session {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' ||
         c == '\v';
}

bool is_delimiter(char c) {
  return is_space(c) || c == '(' || c == ')' || c == '[' || c == ']' ||
         c == '\'' || c == ';';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Passes blanks, line ends and both kinds of comments from `i`.
void skip_blank(std::string_view text, std::size_t& i) {
  for (;;) {
    while (i < text.size() && is_space(text[i])) ++i;
    if (i < text.size() && text[i] == ';') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (text.substr(i, 2) == "#|") {
      int depth = 0;
      do {
        if (text.substr(i, 2) == "#|") {
          ++depth;
          i += 2;
        } else if (text.substr(i, 2) == "|#") {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      } while (depth > 0 && i < text.size());
    } else {
      return;
    }
  }
}

// The atom after `i`, lower-cased; "" when a list, a quote or the end comes
// first.
std::string next_atom(std::string_view text, std::size_t& i) {
  skip_blank(text, i);
  const std::size_t start = i;
  while (i < text.size() && !is_delimiter(text[i])) ++i;
  return lower(text.substr(start, i - start));
}

// True when the next character after blanks and comments opens a list
// ('(' or '['), which is then passed.
bool next_opens(std::string_view text, std::size_t& i) {
  skip_blank(text, i);
  if (i < text.size() && (text[i] == '(' || text[i] == '[')) {
    ++i;
    return true;
  }
  return false;
}

}  // namespace

Classified classify(std::string_view datum) {
  if (lower(datum) == "try-again") return {Classified::Kind::try_again, ""};
  std::size_t i = 0;
  if (!next_opens(datum, i)) return {};
  if (next_atom(datum, i) != "define") return {};
  Classified result{Classified::Kind::definition, ""};
  std::size_t j = i;
  if (next_opens(datum, j)) i = j;
  result.name = next_atom(datum, i);
  return result;
}

bool Definitions::define(Definition definition) {
  auto same = std::find_if(
      definitions_.begin(), definitions_.end(),
      [&](const Definition& d) { return d.name == definition.name; });
  if (same != definitions_.end() && !definition.name.empty()) {
    *same = std::move(definition);
    return true;
  }
  definitions_.push_back(std::move(definition));
  return false;
}

bool Definitions::defines(std::string_view name) const {
  return std::any_of(definitions_.begin(), definitions_.end(),
                     [&](const Definition& d) { return d.name == name; });
}

void ProgramText::append(const Source* source, std::string_view text) {
  const int lines =
      1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  pieces_.push_back(Piece{line_, lines, source});
  text_.append(text);
  text_.push_back('\n');
  line_ += lines;
}

ProgramText ProgramText::assemble(const std::vector<Definition>& definitions,
                                  const Source* expression) {
  ProgramText program;
  program.expression_ = expression;
  const bool own_main =
      std::any_of(definitions.begin(), definitions.end(),
                  [](const Definition& d) { return d.name == "main"; });
  if (own_main) program.append(nullptr, "(define (main)");
  for (const Definition& d : definitions) {
    program.append(&d.source, d.source.text);
  }
  if (!own_main) program.append(nullptr, "(define (main)");
  if (expression != nullptr) {
    program.append(expression, expression->text);
  } else {
    program.append(nullptr, "0");
  }
  program.append(nullptr, ")");
  return program;
}

Located ProgramText::locate(Position generated) const {
  for (const Piece& piece : pieces_) {
    if (piece.source == nullptr) continue;
    if (generated.line < piece.first_line ||
        generated.line >= piece.first_line + piece.lines) {
      continue;
    }
    const Source& s = *piece.source;
    Position where{s.where.line + generated.line - piece.first_line,
                   generated.column};
    if (generated.line == piece.first_line) {
      where.column = s.where.column + generated.column - 1;
    }
    return Located{s.origin, where};
  }
  // A place in the session's own wrapper: name the expression.
  if (expression_ != nullptr) {
    return Located{expression_->origin, expression_->where};
  }
  return Located{"<session>", generated};
}

}  // namespace secdr::session
