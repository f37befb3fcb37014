// Blur regions and the two layer operations: a blur layer around a styled
// box's body and a layer of lengths and opacity around a closure. Both
// layers write one opening and one closing marker through the scene's
// filter boundaries, sharing the device conversion.

#include <algorithm>
#include <cmath>
#include <compare>

#include "zeph/scene/scene.hpp"
#include "zeph/window.hpp"
#include "zeph/window/device.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::window {

namespace {

scene::FilterList scaled(std::span<const float> values, float s) {
  scene::FilterList list;
  list.reserve(values.size());
  for (const float v : values) list.push_back(v * s);
  return list;
}

// Runs `body` between the two markers; the closing one is written also
// when the body unwinds, so the scene's open-layer count stays balanced.
void between_markers(Window& window, scene::FilterBoundary marker, FunctionRef<void(Window&)> body) {
  scene::Scene& scene = window.next_frame().scene;
  marker.begin = true;
  scene.insert_primitive(marker);
  struct Close {
    Window& window;
    scene::FilterBoundary& marker;
    ~Close() {
      marker.begin = false;
      window.next_frame().scene.insert_primitive(std::move(marker));
    }
  } close{window, marker};
  body(window);
}

}  // namespace

void Window::paint_blur_region(const scene::Bounds& bounds, const scene::Corners& corner_radii,
                               std::span<const float> blur, float corner_smoothing) {
  if (blur.empty()) return;
  const float s = scale_factor;
  scene::BackdropFilter region;
  region.content_mask = device_content_mask(current_content_mask(), s);
  region.bounds = device_bounds(bounds, s);
  region.corner_radii = scale_corners(corner_radii, s);
  region.filters = scaled(blur, s);
  region.corner_smoothing = std::clamp(corner_smoothing, 0.0f, 1.0f);
  next_frame().scene.insert_primitive(std::move(region));
}

void Window::paint_blur_layer(const scene::Bounds& bounds, const scene::Corners& corner_radii,
                              std::span<const float> blur, FunctionRef<void(Window&)> body, float corner_smoothing) {
  if (blur.empty()) {
    body(*this);
    return;
  }
  const float s = scale_factor;
  scene::FilterBoundary marker;
  marker.content_mask = device_content_mask(current_content_mask(), s);
  marker.bounds = device_bounds(bounds, s);
  marker.corner_radii = scale_corners(corner_radii, s);
  marker.filters = scaled(blur, s);
  marker.corner_smoothing = std::clamp(corner_smoothing, 0.0f, 1.0f);
  marker.opacity = 1.0f;
  between_markers(*this, std::move(marker), body);
}

void Window::paint_in_layer(const scene::Bounds& bounds, const scene::Corners& corner_radii,
                            std::span<const float> lengths, float opacity, FunctionRef<void(Window&)> body) {
  const float s = scale_factor;
  scene::FilterList kept;
  // Only lengths above zero by the total order count: zero, negatives and
  // negative NaNs are dropped, positive NaNs and infinity kept.
  for (const float v : lengths) {
    if (std::strong_order(v, 0.0f) > 0) kept.push_back(v * s);
  }
  if (kept.empty()) {
    body(*this);
    return;
  }
  scene::FilterBoundary marker;
  marker.content_mask = device_content_mask(current_content_mask(), s);
  marker.bounds = device_bounds(bounds, s);
  marker.corner_radii = scale_corners(corner_radii, s);
  marker.filters = std::move(kept);
  marker.opacity = std::clamp(opacity, 0.0f, 1.0f);
  between_markers(*this, std::move(marker), body);
}

void Window::with_opacity_group(std::optional<float> opacity, FunctionRef<void(Window&)> body) {
  const float o = std::min(1.0f, std::max(0.0f, opacity.value_or(1.0f)));
  if (o == 1.0f) {
    body(*this);
    return;
  }
  const float s = scale_factor;
  const scene::Bounds whole{{0, 0},
                            {std::max(std::ceil(viewport_size.width * s), 0.0f),
                             std::max(std::ceil(viewport_size.height * s), 0.0f)}};
  scene::FilterBoundary marker;
  marker.bounds = whole;
  marker.content_mask = {whole, {}};
  marker.opacity = o;
  between_markers(*this, std::move(marker), body);
}

}  // namespace zeph::window
