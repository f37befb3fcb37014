#include "zeph/window/device.hpp"

#include <algorithm>
#include <cmath>

#include "zeph/layout/snap.hpp"

namespace zeph::window {

scene::Bounds device_bounds(const scene::Bounds& logical, float scale_factor) {
  const float ox = layout::snap_device_pixels(logical.origin.x * scale_factor);
  const float oy = layout::snap_device_pixels(logical.origin.y * scale_factor);
  const float fx = std::max(layout::snap_device_pixels((logical.origin.x + logical.size.width) * scale_factor), ox);
  const float fy = std::max(layout::snap_device_pixels((logical.origin.y + logical.size.height) * scale_factor), oy);
  return {{ox, oy}, {fx - ox, fy - oy}};
}

scene::ContentMask device_content_mask(const scene::ContentMask& logical, float scale_factor) {
  const scene::Bounds& b = logical.bounds;
  const float ox = std::floor(b.origin.x * scale_factor);
  const float oy = std::floor(b.origin.y * scale_factor);
  const float fx = std::max(std::ceil((b.origin.x + b.size.width) * scale_factor), ox);
  const float fy = std::max(std::ceil((b.origin.y + b.size.height) * scale_factor), oy);
  const scene::Edges& f = logical.fade_out;
  return {{{ox, oy}, {fx - ox, fy - oy}},
          {f.top * scale_factor, f.right * scale_factor, f.bottom * scale_factor, f.left * scale_factor}};
}

float device_border_width(float logical, float scale_factor) {
  if (logical == 0.0f) return 0.0f;
  return std::max(layout::snap_device_pixels(std::max(logical, 0.0f) * scale_factor), 1.0f);
}

scene::Edges device_border_widths(const scene::Edges& logical, float scale_factor) {
  return {device_border_width(logical.top, scale_factor), device_border_width(logical.right, scale_factor),
          device_border_width(logical.bottom, scale_factor), device_border_width(logical.left, scale_factor)};
}

scene::Corners scale_corners(const scene::Corners& logical, float scale_factor) {
  return {logical.top_left * scale_factor, logical.top_right * scale_factor, logical.bottom_right * scale_factor,
          logical.bottom_left * scale_factor};
}

float hue_to_turns(float degrees) {
  const float wrapped = degrees - std::floor(degrees / 360.0f) * 360.0f;
  if (!std::isnormal(wrapped) || wrapped >= 360.0f) return 0.0f;
  return wrapped / 360.0f;
}

scene::Hsla with_hue_in_turns(scene::Hsla color) {
  color.h = hue_to_turns(color.h);
  return color;
}

scene::Bounds intersect_bounds(const scene::Bounds& a, const scene::Bounds& b) {
  const float left = std::max(a.origin.x, b.origin.x);
  const float top = std::max(a.origin.y, b.origin.y);
  const float right = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
  const float bottom = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
  return {{left, top}, {std::max(right - left, 0.0f), std::max(bottom - top, 0.0f)}};
}

}  // namespace zeph::window
