#include "foundation/panic.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace foundation {
namespace {

std::atomic<PanicHook>& hook_slot() {
  static std::atomic<PanicHook> slot{nullptr};
  return slot;
}

thread_local bool in_panic_hook = false;

void write_stderr(const std::string& text) {
  // write(2) rather than iostreams: this may run while the program is in a bad state.
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

void panic(const std::string& message, std::source_location location) {
  if (const PanicHook hook = hook_slot().load(); hook != nullptr && !in_panic_hook) {
    in_panic_hook = true;
    hook(PanicInfo{message, location});
    in_panic_hook = false;
  }
  throw PanicError(message);
}

PanicHook set_panic_hook(PanicHook hook) { return hook_slot().exchange(hook); }
PanicHook panic_hook() { return hook_slot().load(); }
bool thread_panicking() { return in_panic_hook; }

void default_panic_hook(const PanicInfo& info) {
  write_stderr("panicked at " + std::string(info.location.file_name()) + ":" + std::to_string(info.location.line()) +
               ":" + std::to_string(info.location.column()) + ":\n" + std::string(info.message) + "\n");
}

void fatal(const std::string& message) {
  write_stderr(message + "\n");
  std::abort();
}

}  // namespace foundation
