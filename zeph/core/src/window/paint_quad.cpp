// Quads: the most frequent primitive. A border-only quad (an outline, a
// focus ring) leaves its interior untouched by the GPU: up to four strips
// around the largest clear hole replace it, each still carrying the whole
// quad's geometry so corners and borders come out identical.

#include <algorithm>
#include <cmath>

#include "zeph/scene/scene.hpp"
#include "zeph/window.hpp"
#include "zeph/window/device.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/window/paint.hpp"

namespace zeph::window {

bool is_invisible_fill(const scene::Background& background) {
  if (background.tag == scene::BackgroundTag::LinearGradient)
    return background.colors[0].color.a == 0.0f && background.colors[1].color.a == 0.0f;
  return background.solid.a == 0.0f;
}

scene::ContentMask Window::current_content_mask() const {
  if (!draw_context.content_mask_stack.empty()) return draw_context.content_mask_stack.back();
  return {{{0, 0}, viewport_size}, {}};
}

namespace {

// The larger of a border width and a corner's reach; the width only when
// strictly greater.
float reach(float width, float radius_reach) { return width > radius_reach ? width : radius_reach; }

struct Hole {
  float left, top, right, bottom;
  float area() const { return std::max(right - left, 0.0f) * std::max(bottom - top, 0.0f); }
};

}  // namespace

void Window::paint_quad(const QuadSpec& spec) {
  const float s = scale_factor;
  scene::Quad quad;
  quad.border_style = spec.border_style;
  quad.border_dashed_length = spec.border_dashed_length;
  quad.border_dashed_gap = spec.border_dashed_gap;
  quad.bounds = device_bounds(spec.bounds, s);
  quad.content_mask = device_content_mask(current_content_mask(), s);
  quad.background = spec.background;
  quad.border_color = spec.border_color;
  quad.corner_radii = scale_corners(spec.corner_radii, s);
  quad.border_widths = device_border_widths(spec.border_widths, s);
  quad.corner_smoothing = std::clamp(spec.corner_smoothing, 0.0f, 1.0f);
  scene::Scene& scene = next_frame().scene;
  if (!is_invisible_fill(spec.background)) {
    scene.insert_primitive(quad);
    return;
  }

  const float k = 1.0f + quad.corner_smoothing;
  const scene::Edges& w = quad.border_widths;
  const scene::Corners& r = quad.corner_radii;
  const float ox = quad.bounds.origin.x, oy = quad.bounds.origin.y;
  const float fx = ox + quad.bounds.size.width, fy = oy + quad.bounds.size.height;
  const float top_reach = reach(w.top, std::max(r.top_left, r.top_right) * k);
  const float bottom_reach = reach(w.bottom, std::max(r.bottom_left, r.bottom_right) * k);
  const float left_reach = reach(w.left, std::max(r.top_left, r.bottom_left) * k);
  const float right_reach = reach(w.right, std::max(r.top_right, r.bottom_right) * k);
  const Hole a{ox + w.left + 1, oy + top_reach + 1, fx - w.right - 1, fy - bottom_reach - 1};
  const Hole b{ox + left_reach + 1, oy + w.top + 1, fx - right_reach - 1, fy - w.bottom - 1};
  const Hole& hole = b.area() > a.area() ? b : a;
  if (!(hole.right - hole.left > 0) || !(hole.bottom - hole.top > 0)) {
    scene.insert_primitive(quad);
    return;
  }

  const scene::Bounds mask = quad.content_mask.bounds;
  const scene::Bounds strips[4] = {
      {{ox, oy}, {fx - ox, hole.top - oy}},
      {{ox, hole.bottom}, {fx - ox, fy - hole.bottom}},
      {{ox, hole.top}, {hole.left - ox, hole.bottom - hole.top}},
      {{hole.right, hole.top}, {fx - hole.right, hole.bottom - hole.top}},
  };
  for (const scene::Bounds& strip : strips) {
    const scene::Bounds clipped = intersect_bounds(strip, mask);
    if (!(clipped.size.width > 0) || !(clipped.size.height > 0)) continue;
    scene::Quad piece = quad;
    piece.content_mask = {clipped, {}};
    scene.insert_primitive(piece);
  }
}

float Window::current_line_height() const {
  const style::TextStyle style = current_text_style();
  const float rem = current_rem_size();
  const float font_size = style.font_size.to_pixels(rem);
  float line_height = 0;
  if (style.line_height.kind == style::DefiniteLength::Kind::Fraction)
    line_height = style.line_height.fraction * font_size;
  else
    line_height = style.line_height.absolute.to_pixels(rem);
  return std::round(line_height);
}

}  // namespace zeph::window
