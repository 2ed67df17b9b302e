// The scanner: character classes, look-ahead, echo and the token rules.
#include "reader/scanner.h"

#include "platform/halt.h"
#include "platform/streams.h"

namespace secdr {

// Moves the one-character look-ahead on. At the end of input nextch keeps its old value, so
// callers test eoinput before they use it.
void Scanner::readch() {
  const int c = file_.get();
  if (c == InputFile::kEnd) {
    eoinput = true;
    return;
  }
  nextch = lowercase(static_cast<unsigned char>(c));
  // The line advances on the character after a line end, so the line end itself belongs to the
  // line it closes: in "a\nb", a is at 1:1, the line end at 1:2 and b at 2:1.
  if (after_line_end_) {
    ++next_place_.line;
    next_place_.column = 1;
  } else {
    ++next_place_.column;
  }
  next_place_.offset = read_++;
  after_line_end_ = nextch == '\n';
  if (echo_) {
    streams().console().echo(static_cast<char>(nextch));
    echo_ended_line = nextch == '\n';
  }
}

void Scanner::take_while(bool (*belongs)(unsigned char)) {
  while (!eoinput && belongs(nextch)) {
    currch = nextch;
    // Characters past kMaxToken are still read but dropped, so an overlong token is cut short and
    // not split in two.
    if (currtoken.size() < kMaxToken)
      currtoken.push_back(static_cast<char>(currch));
    readch();
  }
}

void Scanner::nexttoken() {
  currtoken.clear();
  while (!eoinput && isblank(nextch)) readch();
  if (token_place != nullptr) {
    *token_place = next_place_;
    // An empty input gives 1:1 at offset 0, as next_place_ starts in column 0.
    if (eoinput) {
      // Just after the last character.
      *token_place =
          after_line_end_
              ? TokenPlace{next_place_.line + 1, 1, read_}
              : TokenPlace{next_place_.line, next_place_.column + 1, read_};
    }
  }
  // Comes after the place is stored, so that a failed read still leaves it for the caller.
  if (eoinput) fatal("\n[nexttoken] end of input!");
  currch = nextch;
  // May set eoinput without failing: the token in currch is still delivered, and only the next
  // call ends the run.
  readch();
  if (currch == '(') {
    currtokentype = TokenType::lparen;
  } else if (currch == '$') {
    currtokentype = TokenType::signtoken;
    currtoken.push_back('$');
    take_while(issymchar);
  } else if (isletter(currch)) {
    currtokentype = TokenType::symtoken;
    currtoken.push_back(static_cast<char>(currch));
    take_while(issymchar);
  } else if (isdigit(currch) || ((currch == '-' || currch == '_') && !eoinput &&
                                 isdigit(nextch))) {
    // A number: digits, or a sign character "-" or "_" directly followed by
    // a digit, which makes it negative.
    currtokentype = TokenType::numtoken;
    currtoken.push_back(static_cast<char>(currch));
    // Stops at the first non-digit without needing a blank: "12ab" gives the number 12, then the
    // symbol ab.
    take_while(isdigit);
  } else if (currch == '.') {
    currtokentype = TokenType::dot;
  } else if (currch == ')') {
    currtokentype = TokenType::rparen;
  } else {
    std::string line = "\n[nexttoken] invalid input: ";
    line += streams().console().shown(static_cast<char>(currch));
    line += "[" + std::to_string(currch) + "]";
    fatal(line);
  }
}

}  // namespace secdr
