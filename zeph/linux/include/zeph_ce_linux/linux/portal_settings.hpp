#pragma once

// Desktop settings as the desktop portal reports their changes: appearance,
// cursor theme and size, and the title-bar button layout.

#include <cstdint>
#include <string>
#include <variant>

#include "zeph/platform/values.hpp"
#include "zeph_ce_linux/linux/event_loop.hpp"

namespace zeph_ce_linux::linux {

struct AppearanceChanged {
  zeph::platform::WindowAppearance appearance = zeph::platform::WindowAppearance::Light;
};
struct CursorThemeChanged {
  std::string theme;
};
struct CursorSizeChanged {
  std::uint32_t size = 0;
};
// The text of the desktop's "button-layout" setting.
struct ButtonLayoutChanged {
  std::string layout;
};
using PortalEvent = std::variant<AppearanceChanged, CursorThemeChanged, CursorSizeChanged, ButtonLayoutChanged>;

// The source of desktop setting changes a client registers in its loop.
// The portal is reached over the session bus, which the D-Bus layer brings;
// until then the source is registered and never fires.
[[nodiscard]] event_loop::LoopResult<event_loop::Channel<PortalEvent>> portal_settings_source();

}  // namespace zeph_ce_linux::linux
