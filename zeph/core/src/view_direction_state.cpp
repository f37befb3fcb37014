#include "zeph/view/direction_state.hpp"

#include "zeph/window/element_state.hpp"

namespace zeph::view {

ViewDirectionState read_view_direction_state(window::Window& window, const window::GlobalElementId& id) {
  return window.with_element_state<ViewDirectionState>(id, [](std::optional<ViewDirectionState> kept, window::Window&) {
    const ViewDirectionState state = kept.value_or(ViewDirectionState{});
    return std::pair(state, state);
  });
}

void record_view_direction(window::Window& window, const window::GlobalElementId& id, std::uint8_t direction) {
  window.with_element_state<ViewDirectionState>(id, [direction](std::optional<ViewDirectionState>, window::Window&) {
    return std::pair(0, ViewDirectionState{true, direction});
  });
}

}  // namespace zeph::view
