#include "quarn_proc/liveness.hpp"

#include <cerrno>
#include <csignal>

namespace quarn_proc {

bool pid_alive(std::int64_t pid) {
  if (pid < 1 || pid > 2147483647) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

}  // namespace quarn_proc
