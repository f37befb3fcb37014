#pragma once

// The layout direction a cached view's content resolved to, kept under the
// view's element id so that a frame that reuses the content without
// rendering it again can still give the view's node that direction.

#include <cstdint>

#include "zeph/window.hpp"

namespace zeph::view {

struct ViewDirectionState {
  bool recorded = false;        // a prepaint has recorded a direction
  std::uint8_t direction = 2;  // 0 left-to-right, 1 right-to-left, 2 none
  friend bool operator==(const ViewDirectionState&, const ViewDirectionState&) = default;
};

// The kept state, or the default one, which is then kept.
ViewDirectionState read_view_direction_state(window::Window& window, const window::GlobalElementId& id);
// Keeps `direction` as recorded, whatever was kept before.
void record_view_direction(window::Window& window, const window::GlobalElementId& id, std::uint8_t direction);

}  // namespace zeph::view
