// Box shadows and text decorations: one scene primitive each, in device
// pixels, clipped by the content mask in effect.

#include <algorithm>
#include <cmath>

#include "zeph/layout/snap.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph/style/style.hpp"
#include "zeph/window.hpp"
#include "zeph/window/device.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/window/paint.hpp"

namespace zeph::window {

namespace {

// Shadows cover every pixel they touch: floor the origin, ceil the far corner.
scene::Bounds widened_device_bounds(const scene::Bounds& logical, float s) {
  return device_content_mask({logical, {}}, s).bounds;
}

constexpr scene::Hsla kOpaqueBlack{0, 0, 0, 1};

}  // namespace

void Window::paint_shadows(const scene::Bounds& bounds, const scene::Corners& corner_radii,
                           std::span<const style::BoxShadow> shadows, bool inset_pass, float corner_smoothing) {
  const float s = scale_factor;
  const scene::ContentMask mask = device_content_mask(current_content_mask(), s);
  const scene::Bounds element_bounds = widened_device_bounds(bounds, s);
  const scene::Corners element_radii = scale_corners(corner_radii, s);
  const float smoothing = std::clamp(corner_smoothing, 0.0f, 1.0f);
  scene::Scene& scene = next_frame().scene;
  for (const style::BoxShadow& shadow : shadows) {
    if (shadow.inset != inset_pass) continue;
    const float spread = inset_pass ? -shadow.spread_radius : shadow.spread_radius;
    const scene::Bounds logical{{bounds.origin.x + shadow.offset.x - spread, bounds.origin.y + shadow.offset.y - spread},
                                {bounds.size.width + 2 * spread, bounds.size.height + 2 * spread}};
    scene::Shadow primitive;
    primitive.blur_radius = shadow.blur_radius * s;
    primitive.bounds = widened_device_bounds(logical, s);
    if (inset_pass) {
      const auto shrink = [&](float radius) { return std::max(radius - shadow.spread_radius, 0.0f) * s; };
      primitive.corner_radii = {shrink(corner_radii.top_left), shrink(corner_radii.top_right),
                                shrink(corner_radii.bottom_right), shrink(corner_radii.bottom_left)};
    } else {
      primitive.corner_radii = element_radii;
    }
    primitive.content_mask = mask;
    primitive.color = shadow.color;
    primitive.element_bounds = element_bounds;
    primitive.element_corner_radii = element_radii;
    primitive.inset = inset_pass ? 1 : 0;
    primitive.corner_smoothing = smoothing;
    scene.insert_primitive(primitive);
  }
}

namespace {

scene::Underline decoration(const Window& window, geometry::Point<float> origin, float width, float thickness,
                            std::optional<scene::Hsla> color, bool wavy) {
  const float s = window.scale_factor;
  const float device_thickness = device_border_width(thickness, s);
  scene::Underline line;
  line.bounds = {{layout::snap_device_pixels(origin.x * s), layout::snap_device_pixels(origin.y * s)},
                 {device_border_width(width, s), wavy ? 3 * device_thickness : device_thickness}};
  line.content_mask = device_content_mask(window.current_content_mask(), s);
  line.color = with_hue_in_turns(color.value_or(kOpaqueBlack));
  line.thickness = device_thickness;
  line.wavy = wavy ? 1 : 0;
  return line;
}

}  // namespace

void Window::paint_text_underline(geometry::Point<float> origin, float width, const UnderlineSpec& underline) {
  next_frame().scene.insert_primitive(
      decoration(*this, origin, width, underline.thickness, underline.color, underline.wavy));
}

void Window::paint_text_strikethrough(geometry::Point<float> origin, float width,
                                      const StrikethroughSpec& strikethrough) {
  next_frame().scene.insert_primitive(
      decoration(*this, origin, width, strikethrough.thickness, strikethrough.color, false));
}

}  // namespace zeph::window
