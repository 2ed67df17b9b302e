// secdrc: the compiler from the Lisp of docs/lisp.md to machine code.
#include <csignal>

#include "lisp/command.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a closed output is a failed write
  return secdr::lisp::secdrc_main(argc, argv);
}
