// A scene layer around what a closure paints, in whole device pixels.

#include "zeph/scene/scene.hpp"
#include "zeph/window.hpp"
#include "zeph/window/device.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::window {

bool Window::open_paint_layer(const scene::Bounds& bounds) {
  const scene::Bounds visible = intersect_bounds(bounds, current_content_mask().bounds);
  if (!(visible.size.width > 0.0f) || !(visible.size.height > 0.0f)) return false;
  next_frame().scene.push_layer(device_bounds(visible, scale_factor));
  return true;
}

void Window::close_paint_layer() { next_frame().scene.pop_layer(); }

}  // namespace zeph::window
