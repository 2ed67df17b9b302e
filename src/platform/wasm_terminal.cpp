// In a WebAssembly build run by Node.js, whether a descriptor is a terminal
// is Node's to say: the runtime's own isatty calls every standard stream a
// terminal, so the programs would clear a piped console and leave typed
// names unechoed. This isatty, linked before the runtime's, asks Node; in a
// browser's worker (the playground page) no descriptor is a terminal. Native
// builds compile nothing here.
#ifdef __EMSCRIPTEN__

#include <emscripten.h>

#include <cerrno>

namespace {

// clang-format off
EM_JS(int, node_isatty, (int fd), {
  if (typeof require !== "function") return 0;
  return require("tty").isatty(fd) ? 1 : 0;
});
// clang-format on

}  // namespace

extern "C" int isatty(int fd) {
  if (node_isatty(fd) != 0) return 1;
  errno = ENOTTY;
  return 0;
}

#endif
