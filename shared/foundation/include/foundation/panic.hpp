#pragma once

#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace foundation {

// The one exception the program throws on purpose. It is caught only at the
// boundaries that survive a failed step (a page's crash guard, a shutdown
// step, a hook, a task boundary); anywhere else it reaches the terminate
// handler that start-up installs.
class PanicError : public std::runtime_error {
 public:
  explicit PanicError(const std::string& message) : std::runtime_error(message) {}
};

// What a panic hook is told: the message and where `panic` was called.
struct PanicInfo {
  std::string_view message;
  std::source_location location;
};

// Runs on the panicking thread before the PanicError is thrown. A hook may
// end the process (a panic nobody will catch); when it returns, the throw
// goes ahead and the nearest guard catches it.
using PanicHook = void (*)(const PanicInfo& info);

// Runs the installed hook (none: nothing), then throws PanicError(message).
[[noreturn]] void panic(const std::string& message, std::source_location location = std::source_location::current());

// Replaces the process-wide hook and returns the one it replaces (empty at
// first). Start-up installs the program's hook once, before any other thread.
[[nodiscard]] PanicHook set_panic_hook(PanicHook hook);
[[nodiscard]] PanicHook panic_hook();

// The hook to chain to when none was installed before: writes
// "panicked at FILE:LINE:COLUMN:", a line feed, the message and a line feed
// to standard error.
void default_panic_hook(const PanicInfo& info);

// True while this thread runs a panic hook.
[[nodiscard]] bool thread_panicking();

// A programming error that must stop the program: writes `message` and a
// newline to standard error, then aborts.
[[noreturn]] void fatal(const std::string& message);

}  // namespace foundation
