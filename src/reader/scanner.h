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

 private:
  void readch();
  void take_while(bool (*belongs)(unsigned char));

  InputFile& file_;
  bool echo_;
};

}  // namespace secdr
