#include "quarn_proc/panic.hpp"

#include <unistd.h>

#include <cstdlib>

namespace quarn_proc {

void panic(const std::string& message) { throw PanicError(message); }

void fatal(const std::string& message) {
  const std::string line = message + "\n";
  // write(2) rather than iostreams: this may run while the program is in a bad state.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

}  // namespace quarn_proc
