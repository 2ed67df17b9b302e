// secdrc: the compiler from the Lisp of docs/lisp.md to machine code.
#include <csignal>

#include "lisp/command.h"
#include "platform/fd_io.h"
#include "platform/whole_file.h"

int main(int argc, char** argv) {
  secdr::hold_closed_standard_streams();
  std::signal(SIGPIPE, SIG_IGN);  // a closed output is a failed write
  // A signal during the write of -o's file leaves no temporary file behind.
  secdr::remove_temporary_on_ending_signals();
  return secdr::lisp::secdrc_main(argc, argv);
}
