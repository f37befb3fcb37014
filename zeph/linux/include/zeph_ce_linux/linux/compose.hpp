#pragma once

// XKB compose (dead keys and compose sequences) for the user's locale,
// shared by the X11 and Wayland keyboards.

#include <memory>

struct xkb_context;
struct xkb_compose_state;

namespace zeph_ce_linux::linux {

struct ComposeStateRelease {
  void operator()(xkb_compose_state* state) const;
};
using ComposeState = std::unique_ptr<xkb_compose_state, ComposeStateRelease>;

// A compose state from the first of LC_CTYPE (when set) and "C" that has a
// compose table; none when neither has one.
[[nodiscard]] ComposeState create_compose_state(xkb_context* context);

}  // namespace zeph_ce_linux::linux
