// The session's definitions and the program assembled from them.
#include "session/definitions.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

namespace secdr::session {

namespace {

// Sorts typed text into definitions, groups and expressions, keeps the definitions, and joins them
// with an expression into one program for the compiler. Small scanners that move an index over the
// text do the reading; they build no tree and expect text whose brackets already balance. Each
// appended piece records the generated lines it fills and the source it came from, so that locate
// can later turn a place in the generated program back into the place where it was typed.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' ||
         c == '\v';
}

// The marks "`", "," and "@" are not delimiters, so an atom can come out with them still in front;
// words_of strips them itself.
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
  // Goes round again after each comment, since more blanks or another comment may follow it.
  for (;;) {
    while (i < text.size() && is_space(text[i])) ++i;
    if (i < text.size() && text[i] == ';') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (text.substr(i, 2) == "#|") {
      int depth = 0;
      // The first pass always meets the opening "#|" and raises the depth to 1, hence the test at
      // the end. Block comments nest: "#| a #| b |# c |#" is passed as one. An unclosed one runs
      // to the end of the text.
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
  // Even when no atom follows, `i` has moved past the blanks and stands on the delimiter that
  // stopped it.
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

// Passes the datum at `i` (after blanks and comments): a list with all it
// holds, a quoted datum or an atom.
void skip_datum(std::string_view text, std::size_t& i) {
  skip_blank(text, i);
  if (i >= text.size()) return;
  if (text[i] == '\'') {
    // The quote belongs to the datum after it, so '(a b) is passed as a whole.
    ++i;
    skip_datum(text, i);
  } else if (text[i] == '(' || text[i] == '[') {
    int depth = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '(' || c == '[') {
        ++depth;
        ++i;
      } else if (c == ')' || c == ']') {
        ++i;
        // Round and square brackets share one depth and are not matched by shape. In "(a [b] c)"
        // the depth goes 1, 2, 1, 0, and `i` ends just past the last bracket.
        if (--depth == 0) return;
      } else if (is_delimiter(c)) {
        ++i;
      } else {
        while (i < text.size() && !is_delimiter(text[i])) ++i;
      }
      // Comments must be passed here, or a bracket inside one would change the depth.
      skip_blank(text, i);
    }
  } else {
    while (i < text.size() && !is_delimiter(text[i])) ++i;
  }
}

// Where the character at `offset` of `item`'s text was typed.
Position position_in(const Item& item, std::size_t offset) {
  const std::string_view text = item.text;
  const std::size_t line_start = text.rfind('\n', offset);
  if (line_start == std::string_view::npos) {
    return Position{item.where.line,
                    item.where.column + static_cast<int>(offset)};
  }
  const auto lines =
      std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n');
  return Position{item.where.line + static_cast<int>(lines),
                  static_cast<int>(offset - line_start)};
}

}  // namespace

// Looks only at the head of the datum. A begin is a group when it is empty or when its first
// element is a definition or itself a group; later elements are not examined, so (begin (define x
// 1) (f x)) is a group too.
Classified classify(std::string_view datum) {
  using Kind = Classified::Kind;
  if (lower(datum) == "try-again") return {Kind::try_again, ""};
  std::size_t i = 0;
  if (!next_opens(datum, i)) return {};
  const std::string head = next_atom(datum, i);
  if (head == "begin") {
    std::size_t j = i;
    // An empty begin gathers no definitions, as at a program's top level.
    skip_blank(datum, j);
    if (j < datum.size() && (datum[j] == ')' || datum[j] == ']')) {
      return {Kind::group, ""};
    }
    if (!next_opens(datum, j)) return {};
    const std::string first = next_atom(datum, j);
    if (first == "define" || first == "begin") {
      // `j` is already inside the first element, so the scan starts again from `i` to cut that
      // element out with its opening bracket.
      std::size_t element = i;
      skip_blank(datum, element);
      std::size_t end = element;
      skip_datum(datum, end);
      const Kind inner = classify(datum.substr(element, end - element)).kind;
      if (inner == Kind::definition || inner == Kind::group) {
        return {Kind::group, ""};
      }
    }
    return {};
  }
  if (head != "define") return {};
  Classified result{Kind::definition, ""};
  std::size_t j = i;
  if (next_opens(datum, j)) i = j;
  // Both (define x 1) and (define (x a) a) give "x". With a second bracket, as in (define ((x a)
  // b) a), the name is empty, and Definitions::define then keeps the definition without an index
  // entry.
  result.name = next_atom(datum, i);
  return result;
}

std::vector<Item> group_elements(const Item& group) {
  std::vector<Item> elements;
  const std::string_view text = group.text;
  std::size_t i = 0;
  next_opens(text, i);
  next_atom(text, i);  // begin
  for (;;) {
    skip_blank(text, i);
    if (i >= text.size() || text[i] == ')' || text[i] == ']') break;
    const std::size_t start = i;
    skip_datum(text, i);
    Item element;
    element.text = std::string(text.substr(start, i - start));
    element.where = position_in(group, start);
    // Nested groups are flattened in order. element.where is already an absolute place, so the
    // places worked out inside the recursion are absolute as well.
    if (classify(element.text).kind == Classified::Kind::group) {
      for (Item& inner : group_elements(element)) {
        elements.push_back(std::move(inner));
      }
    } else {
      elements.push_back(std::move(element));
    }
  }
  return elements;
}

bool Definitions::define(Definition definition) {
  // The version rises on every call, also when a definition is replaced.
  ++version_;
  if (definition.name.empty()) {
    definitions_.push_back(std::move(definition));
    return false;
  }
  // The index is taken before the push, so it is the slot the new definition will fill. A known
  // name keeps its old slot, and with it its place in the assembled program.
  const auto [at, added] = index_.emplace(definition.name, definitions_.size());
  if (!added) {
    definitions_[at->second] = std::move(definition);
    return true;
  }
  definitions_.push_back(std::move(definition));
  return false;
}

int Definitions::find(const std::string& name) const {
  const auto it = index_.find(name);
  return it == index_.end() ? -1 : static_cast<int>(it->second);
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::set<std::string, std::less<>> seen;
  std::size_t i = 0;
  for (;;) {
    skip_blank(text, i);
    if (i >= text.size()) break;
    if (is_delimiter(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && !is_delimiter(text[i])) ++i;
    std::string_view word = text.substr(start, i - start);
    // A quasiquote's marks stand before the symbol they mark.
    while (!word.empty() &&
           (word[0] == '`' || word[0] == ',' || word[0] == '@'))
      word.remove_prefix(1);
    // Passes over "#" words and numbers such as 12 or -3, while a lone "-" or "+" stays a word.
    if (word.empty() || word[0] == '#' ||
        std::isdigit(static_cast<unsigned char>(word[0])) ||
        ((word[0] == '-' || word[0] == '+') && word.size() > 1 &&
         std::isdigit(static_cast<unsigned char>(word[1]))))
      continue;
    std::string name = lower(word);
    if (seen.insert(name).second) words.push_back(std::move(name));
  }
  return words;
}

// True for (define (f x) ...) and (define f (lambda ...)), false for (define f 3).
bool defines_procedure(std::string_view text) {
  std::size_t i = 0;
  if (!next_opens(text, i) || next_atom(text, i) != "define") return false;
  std::size_t j = i;
  if (next_opens(text, j)) return true;
  next_atom(text, i);
  return next_opens(text, i) && next_atom(text, i) == "lambda";
}

bool Definitions::defines(std::string_view name) const {
  return !name.empty() && index_.count(std::string(name)) != 0;
}

void ProgramText::append(const Source* source, std::string_view text) {
  // Counts the line end added below: a text with two line ends fills three lines, and the next
  // piece starts on the line after them.
  const int lines =
      1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  // The piece keeps a pointer to the source, so the definitions and the expression given to
  // assemble must outlive this ProgramText and stay where they are.
  pieces_.push_back(Piece{line_, lines, source});
  text_.append(text);
  text_.push_back('\n');
  line_ += lines;
}

ProgramText ProgramText::assemble(const std::vector<Definition>& definitions,
                                  const Source* expression) {
  std::vector<const Definition*> all;
  all.reserve(definitions.size());
  for (const Definition& d : definitions) all.push_back(&d);
  return assemble(all, expression);
}

ProgramText ProgramText::assemble(
    const std::vector<const Definition*>& definitions,
    const Source* expression) {
  ProgramText program;
  program.expression_ = expression;
  const bool own_main =
      std::any_of(definitions.begin(), definitions.end(),
                  [](const Definition* d) { return d->name == "main"; });
  // When a definition is itself named main, the wrapper opens before the definitions and they
  // become local to it, so the two mains do not clash. Otherwise the definitions stay at the top
  // level and only the expression is wrapped.
  if (own_main) program.append(nullptr, "(define (main)");
  for (const Definition* d : definitions) {
    program.append(&d->source, d->source.text);
  }
  if (!own_main) program.append(nullptr, "(define (main)");
  if (expression != nullptr) {
    program.append(expression, expression->text);
  } else {
    // Gives the wrapper a body when there is no expression to run.
    program.append(nullptr, "0");
  }
  program.append(nullptr, ")");
  return program;
}

Located locate_in(const Source& source, Position at) {
  Position where{source.where.line + at.line - 1, at.column};
  // Only the first line shares its line with whatever was typed before the source, so only there
  // is the column shifted.
  if (at.line == 1) where.column = source.where.column + at.column - 1;
  return Located{source.origin, where};
}

Located ProgramText::locate(Position generated) const {
  // The pieces follow one another in the text: the last one that starts
  // at or before the line is the one that may hold it.
  const auto after = std::upper_bound(
      pieces_.begin(), pieces_.end(), generated.line,
      [](int line, const Piece& piece) { return line < piece.first_line; });
  if (after != pieces_.begin()) {
    const Piece& piece = *(after - 1);
    if (piece.source == nullptr ||
        generated.line >= piece.first_line + piece.lines) {
      return wrapper_place(generated);
    }
    const Source& s = *piece.source;
    Position where{s.where.line + generated.line - piece.first_line,
                   generated.column};
    if (generated.line == piece.first_line) {
      where.column = s.where.column + generated.column - 1;
    }
    return Located{s.origin, where};
  }
  return wrapper_place(generated);
}

Located ProgramText::wrapper_place(Position generated) const {
  // A place in the session's own wrapper: name the expression.
  if (expression_ != nullptr) {
    return Located{expression_->origin, expression_->where};
  }
  return Located{"<session>", generated};
}

}  // namespace secdr::session
