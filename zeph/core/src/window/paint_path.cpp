// Filled paths: one colour, the current content mask, scaled to device
// pixels and handed to the scene.

#include <algorithm>

#include "zeph/color.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph/window.hpp"
#include "zeph/window/device.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::window {

namespace {

void insert_filled(Window& window, scene::Path path, const scene::Background& fill) {
  path.content_mask = window.current_content_mask();
  path.color = fill;
  window.next_frame().scene.insert_primitive(path.scaled(window.scale_factor));
  // The caller's vertices go with it; the scene holds its own scaled copy.
}

}  // namespace

void Window::fill_path(scene::Path path, scene::Hsla color) {
  color.h = hue_to_turns(color.h);
  color.s = std::clamp(color.s, 0.0f, 1.0f);
  color.l = std::clamp(color.l, 0.0f, 1.0f);
  color.a = std::clamp(color.a, 0.0f, 1.0f);
  insert_filled(*this, std::move(path), scene::Background::solid_color(color));
}

void Window::fill_path(scene::Path path, const color::Rgba& color) {
  insert_filled(*this, std::move(path), color::solid_background_from_rgba(color));
}

}  // namespace zeph::window
