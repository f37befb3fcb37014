#pragma once

namespace quarn_installs {

// The shutdown step's way to give back the cross-process install lock when this
// process holds it (install_exec::release_install_slot_on_exit).
void release_install_lock_on_exit();

}  // namespace quarn_installs
