// Program entry: the one place where a run's Halt becomes the process exit.
#include "driver/program.h"
#include "platform/halt.h"
#include "platform/streams.h"

int main() {
  secdr::install_signal_handlers();
  secdr::streams().attach_process();
  int exit_code = 0;
  try {
    secdr::Program program;
    program.startup();
    program.run();
  } catch (const secdr::Halt& halt) {
    exit_code = halt.exit_code;
  }
  try {
    secdr::streams().flush_all();
  } catch (const secdr::Halt& halt) {
    exit_code = halt.exit_code;
  }
  return exit_code;
}
