#include "quarn_installs/exit.hpp"

#include "quarn_installs/install_slot.hpp"

namespace quarn_installs {

void release_install_lock_on_exit() { install_exec::release_install_slot_on_exit(); }

}  // namespace quarn_installs
