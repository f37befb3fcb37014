#include "zeph_ce_linux/linux/portal_settings.hpp"

namespace zeph_ce_linux::linux {

event_loop::LoopResult<event_loop::Channel<PortalEvent>> portal_settings_source() {
  auto made = event_loop::channel<PortalEvent>();
  if (!made) return std::unexpected(made.error());
  // Nobody sends yet: the sending end goes with this scope, so the source
  // removes itself once registered and never fires.
  return std::move(made->second);
}

}  // namespace zeph_ce_linux::linux
