// The parser. Elements along a list are read by a loop and sub-lists nest
// on an explicit stack, so no input can exhaust the process stack.
#include "reader/parser.h"

#include <string>
#include <vector>

#include "cells/cell_store.h"
#include "cells/name_table.h"
#include "platform/halt.h"
#include "platform/streams.h"
#include "reader/scanner.h"
#include "reader/signs.h"

namespace secdr {

std::int16_t strtoint(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '_')) {
    negative = true;
    text.remove_prefix(1);
  }
  std::uint16_t n = 0;
  for (const char c : text) {
    n = static_cast<std::uint16_t>(n * 10 + (c - '0'));
  }
  if (negative) n = static_cast<std::uint16_t>(-n);
  return static_cast<std::int16_t>(n);
}

Exp* makenumber(CellStore& store, std::string_view text) {
  Exp* x = store.makeexp();
  setatom(x, ExpType::number, strtoint(text));
  return x;
}

namespace {

// An open list: where the rest of the list goes, and whether a dotted tail
// has been read so that only its ")" is still due.
struct OpenList {
  Ref* rest;
  bool dotted;
};

}  // namespace

Exp* Reader::readtext(std::string_view text, Echo echo) {
  InputFile file = InputFile::from_text(std::string(text));
  Exp* target = nullptr;
  readexp(file, target, echo);
  return target;
}

void Reader::readexp(InputFile& file, Exp*& target, Echo echo) {
  Scanner scanner(file, echo == Echo::on);
  scanner.token_place = &place_;
  place_ = TokenPlace{};
  scanner.eoinput = false;
  scanner.nextch = ' ';
  std::vector<OpenList> open;

  scanner.nexttoken();
  // The expression is built under `root` and stored into `target` when it
  // is complete.
  Ref root = nullptr;
  Ref* dest = &root;
  for (;;) {
    // getexp: the current token begins an expression to be stored in *dest.
    switch (scanner.currtokentype) {
      case TokenType::symtoken:
        *dest = makesymbol(store_, names_, scanner.currtoken);
        break;
      case TokenType::numtoken:
        *dest = makenumber(store_, scanner.currtoken);
        break;
      case TokenType::signtoken:
        *dest = makesign(store_, scanner.currtoken);
        break;
      case TokenType::lparen:
        if (open.size() == kMaxDepth) {
          runtime_error(RuntimeError::stack_overflow);
        }
        scanner.nexttoken();
        if (scanner.currtokentype == TokenType::rparen) {
          *dest = store_.nil;
          break;
        }
        {
          // getexplist: each new pair is linked into its place before its
          // element is read.
          Exp* pair = store_.newpair();
          *dest = pair;
          open.push_back({&pair->cdr, false});
          dest = &pair->car;
        }
        continue;
      case TokenType::dot:
      case TokenType::rparen:
        fatal(Failure::unexpected_token,
              "\n[getexp] ord(currtokentype) = " +
                  std::to_string(static_cast<int>(scanner.currtokentype)));
    }

    // An expression is complete: close the lists that end here.
    for (;;) {
      if (open.empty()) {
        if (echo == Echo::on && !scanner.echo_ended_line) {
          streams().console().write('\n');
        }
        target = root;
        return;
      }
      scanner.nexttoken();
      OpenList& list = open.back();
      if (list.dotted) {
        if (scanner.currtokentype != TokenType::rparen) {
          fatal(Failure::missing_rparen, "(getexplist) missing Rparen!");
        }
        open.pop_back();
        continue;
      }
      if (scanner.currtokentype == TokenType::rparen) {
        *list.rest = store_.nil;
        open.pop_back();
        continue;
      }
      if (scanner.currtokentype == TokenType::dot) {
        list.dotted = true;
        scanner.nexttoken();
        dest = list.rest;
      } else {
        Exp* pair = store_.newpair();
        *list.rest = pair;
        list.rest = &pair->cdr;
        dest = &pair->car;
      }
      break;
    }
  }
}

}  // namespace secdr
