#pragma once

#include <stdexcept>
#include <string>

namespace quarn_proc {

// The one exception the program throws on purpose. It is caught only at the
// boundaries that survive a failed step (a page's crash guard, a shutdown
// step, a hook, a task boundary); anywhere else it reaches the terminate
// handler that start-up installs.
class PanicError : public std::runtime_error {
 public:
  explicit PanicError(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] void panic(const std::string& message);

// A programming error that must stop the program: writes `message` and a
// newline to standard error, then aborts.
[[noreturn]] void fatal(const std::string& message);

}  // namespace quarn_proc
