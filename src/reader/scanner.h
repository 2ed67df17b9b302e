// Splits an input file into tokens, one character of look-ahead, lower-casing
// and echoing every character it accepts to the console.
#pragma once

#include <cstdint>
#include <string>

#include "platform/text_file.h"

namespace secdr {

enum class TokenType : std::uint8_t {
  lparen = 0,
  symtoken = 1,
  numtoken = 2,
  signtoken = 3,
  dot = 4,
  rparen = 5,
};

inline bool isblank(unsigned char c) { return c <= 32; }
inline bool isletter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool isdigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool issymchar(unsigned char c) {
  return isletter(c) || isdigit(c) || c == '!' || c == '-' || c == '?' ||
         c == '_';
}
inline unsigned char lowercase(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Where a token begins in its input: line and column from 1 (the column
// counts bytes), and the byte's offset from 0.
struct TokenPlace {
  int line = 1;
  int column = 1;
  std::size_t offset = 0;
};

class Scanner {
 public:
  static constexpr std::size_t kMaxToken = 255;

  // With `echo` false, nothing read is written to the console.
  explicit Scanner(InputFile& file, bool echo = true)
      : file_(file), echo_(echo) {}

  // Reads the next token into currtokentype and currtoken, or ends the run.
  void nexttoken();

  TokenType currtokentype = TokenType::lparen;
  std::string currtoken;
  unsigned char nextch = ' ';
  unsigned char currch = ' ';
  bool eoinput = false;
  // Whether the last character echoed was a line end.
  bool echo_ended_line = false;
  // Set by each nexttoken to where the token begins, or where the input
  // ended when none is left; none: not kept.
  TokenPlace* token_place = nullptr;

 private:
  void readch();
  void take_while(bool (*belongs)(unsigned char));

  InputFile& file_;
  bool echo_;
  // The place of nextch, the last character read.
  TokenPlace next_place_{1, 0, 0};
  bool after_line_end_ = false;
  std::size_t read_ = 0;  // characters read
};

}  // namespace secdr
