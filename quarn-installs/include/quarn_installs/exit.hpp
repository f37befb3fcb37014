#pragma once

namespace quarn_installs {

// Gives back the cross-process install lock when this process holds it. The
// install slot is not taken by this program yet, so there is nothing to give back.
void release_install_lock_on_exit();

}  // namespace quarn_installs
