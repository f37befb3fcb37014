#include "quarn_zeph/die_with_parent.hpp"

#include <sys/prctl.h>

#include <csignal>

namespace quarn_zeph::main {

bool die_with_parent() {
  // Safe between fork and exec: one system call, no allocation.
  (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);
  return true;
}

}  // namespace quarn_zeph::main
