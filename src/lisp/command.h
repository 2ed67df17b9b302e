// The command line of secdrc: options, the source file, the code file.
#pragma once

namespace secdr::lisp {

// Exit statuses: 0 compiled, 1 a compile error, 2 a usage error or a file
// that cannot be read or written.
int secdrc_main(int argc, char** argv);

}  // namespace secdr::lisp
