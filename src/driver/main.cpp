// Program entry: the one place where a run's Halt becomes the process exit.
#include <new>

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
  } catch (const std::bad_alloc&) {
    // The host's memory is exhausted: the run ends with its own report.
    exit_code = secdr::report_runtime_error(secdr::RuntimeError::heap_overflow);
  }
  try {
    secdr::streams().flush_all();
  } catch (const secdr::Halt& halt) {
    exit_code = halt.exit_code;
  }
  return exit_code;
}
