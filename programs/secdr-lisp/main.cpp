// secdr-lisp: the command line, then the session.
#include "platform/fd_io.h"
#include "session/options.h"
#include "session/session.h"

// The parser fills the options or yields a status, zero included, that ends the program before any
// session starts.
int main(int argc, char** argv) {
  secdr::hold_closed_standard_streams();
  secdr::session::Options options;
  if (const auto status = secdr::session::parse_options(argc, argv, options)) {
    return *status;
  }
  return secdr::session::run_session(options);
}
