// Program entry: the one place where a run's Halt becomes the process exit.
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "driver/program.h"
#include "platform/halt.h"
#include "platform/streams.h"

namespace {

// Memory set aside at the start, given back when an allocation first fails,
// so that the std::bad_alloc for it can itself be made: where the host's
// memory is so short that the runtime had none left for its own reserve,
// throwing would otherwise end the process by abort. When not even this
// could be set aside, nothing has been opened yet and the report ends the
// process here.
char* reserve = nullptr;

void on_memory_exhausted() {
  if (reserve == nullptr) {
    _exit(secdr::report_runtime_error(secdr::RuntimeError::heap_overflow));
  }
  std::free(reserve);
  reserve = nullptr;
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

}  // namespace

int main() {
  secdr::install_signal_handlers();
  secdr::streams().attach_process();
  int exit_code = 0;
  try {
    reserve = static_cast<char*>(std::malloc(1 << 14));
    std::set_new_handler(on_memory_exhausted);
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
