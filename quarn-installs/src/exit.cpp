#include "quarn_installs/exit.hpp"

namespace quarn_installs {

void release_install_lock_on_exit() {}

}  // namespace quarn_installs
