// The one procedure every styled box paints with: outer shadows, outline,
// backdrop blur, then (inside a blur layer when the style blurs) the
// background, the inset ring, the inset shadows, the content, and last the
// border.

#include <algorithm>
#include <array>
#include <cmath>

#include "zeph/scene/records.hpp"
#include "zeph/style/style.hpp"
#include "zeph/total_order.hpp"
#include "zeph/window.hpp"
#include "zeph/window/device.hpp"
#include "zeph/window/paint.hpp"
#include "zeph_scheduler/small_vec.hpp"

namespace zeph::style {

namespace {

// The companion of a paint: the same colours with every alpha times 0 and
// every hue reduced to one turn, so the quad's other paint blends alike at
// its edges without showing.
scene::Background companion(scene::Background paint) {
  const auto quiet = [](scene::Hsla& color) {
    color.h = window::hue_to_turns(color.h * 360.0f);
    color.a *= 0.0f;
  };
  quiet(paint.solid);
  quiet(paint.colors[0].color);
  quiet(paint.colors[1].color);
  return paint;
}

// The style's text colour, else the window's, as a solid fill.
scene::Background text_color_fill(const Style& style, const window::Window& window) {
  scene::Hsla color = style.text.color ? *style.text.color : window.current_text_style().color;
  color.h = window::hue_to_turns(color.h);
  color.s = std::clamp(color.s, 0.0f, 1.0f);
  color.l = std::clamp(color.l, 0.0f, 1.0f);
  color.a = std::clamp(color.a, 0.0f, 1.0f);
  return scene::Background::solid_color(color);
}

struct ResolvedBox {
  scene::Bounds bounds;
  scene::Corners radii;
  float smoothing = 0;
};

ResolvedBox resolve(const Style& style, const scene::Bounds& bounds, const window::Window& window) {
  const float rem = window.current_rem_size();
  const float half_side = total_min(bounds.size.width, bounds.size.height) / 2;
  const auto radius = [&](const AbsoluteLength& length) { return total_min(length.to_pixels(rem), half_side); };
  const Corners<AbsoluteLength>& r = style.corner_radii;
  return {bounds,
          {radius(r.top_left), radius(r.top_right), radius(r.bottom_right), radius(r.bottom_left)},
          std::clamp(style.corner_smoothing.value_or(0.0f), 0.0f, 1.0f)};
}

void paint_outline(const Style& style, const ResolvedBox& box, window::Window& window) {
  if (!(style.outline_width > 0)) return;
  const float w = style.outline_width;
  window::QuadSpec quad;
  quad.bounds = {{box.bounds.origin.x - w, box.bounds.origin.y - w},
                 {box.bounds.size.width + 2 * w, box.bounds.size.height + 2 * w}};
  quad.corner_radii = {box.radii.top_left + w, box.radii.top_right + w, box.radii.bottom_right + w,
                       box.radii.bottom_left + w};
  quad.border_widths = scene::Edges::all(w);
  quad.border_color = style.outline_color ? *style.outline_color : text_color_fill(style, window);
  quad.background = scene::Background{};  // all zeros: the outline has no fill
  quad.border_style = scene::BorderStyle::Solid;
  quad.corner_smoothing = box.smoothing;
  quad.border_dashed_length = 2.0f;
  quad.border_dashed_gap = 1.0f;
  window.paint_quad(quad);
}

void paint_background(const Style& style, const ResolvedBox& box, window::Window& window) {
  if (!style.background || window::is_invisible_fill(*style.background)) return;
  window::QuadSpec quad;
  quad.bounds = box.bounds;
  quad.corner_radii = box.radii;
  quad.background = *style.background;
  quad.border_color = companion(*style.background);
  quad.border_widths = {};
  quad.border_style = style.border_style;
  quad.corner_smoothing = box.smoothing;
  quad.border_dashed_length = 2.0f;
  quad.border_dashed_gap = 1.0f;
  window.paint_quad(quad);
}

void paint_ring(const Style& style, const ResolvedBox& box, window::Window& window) {
  if (!(style.ring_width > 0)) return;
  const std::array<BoxShadow, 1> ring{BoxShadow{.color = style.ring_color ? *style.ring_color
                                                                          : text_color_fill(style, window),
                                                .offset = {0, 0},
                                                .blur_radius = 0,
                                                .spread_radius = style.ring_width,
                                                .inset = true}};
  window.paint_shadows(box.bounds, box.radii, ring, true, box.smoothing);
}

void paint_border(const Style& style, const ResolvedBox& box, window::Window& window) {
  if (!style.border_color || window::is_invisible_fill(*style.border_color)) return;
  const Edges<AbsoluteLength>& widths = style.border_widths;
  // Before resolution; a NaN width counts as set.
  const auto set = [](const AbsoluteLength& w) { return !(w.value == 0.0f); };
  if (!set(widths.top) && !set(widths.right) && !set(widths.bottom) && !set(widths.left)) return;
  const float rem = window.current_rem_size();
  window::QuadSpec quad;
  quad.bounds = box.bounds;
  quad.corner_radii = box.radii;
  quad.background = companion(*style.border_color);
  quad.border_color = *style.border_color;
  quad.border_widths = {widths.top.to_pixels(rem), widths.right.to_pixels(rem), widths.bottom.to_pixels(rem),
                        widths.left.to_pixels(rem)};
  quad.border_style = style.border_style;
  quad.corner_smoothing = box.smoothing;
  quad.border_dashed_length = std::max(style.border_dash.length, 0.0f);
  quad.border_dashed_gap = std::max(style.border_dash.gap, 0.0f);
  window.paint_quad(quad);
}

// Blur radii of zero or less blur nothing: without any left the box opens
// no layer and adds no region. Up to four stay inline.
SmallVec<float, 4> positive(const std::vector<float>& values) {
  SmallVec<float, 4> kept;
  for (const float v : values) {
    if (v > 0) kept.push_back(v);
  }
  return kept;
}

void run_content(const Style& style, window::Window& window, FunctionRef<void(window::Window&)> content) {
  if (style.text.is_empty()) {
    content(window);
    return;
  }
  window.with_pushed_text_style(style.text, [&](window::Window& w) { content(w); });
}

// Every step of the procedure; `content` is absent for one fragment's box.
void paint_styled_box(const Style& style, const scene::Bounds& bounds, window::Window& window,
                      const FunctionRef<void(window::Window&)>* content) {
  const ResolvedBox box = resolve(style, bounds, window);
  window.paint_shadows(box.bounds, box.radii, style.box_shadows, false, box.smoothing);
  paint_outline(style, box, window);
  const SmallVec<float, 4> backdrop = positive(style.backdrop_blur);
  window.paint_blur_region(box.bounds, box.radii, std::span<const float>(backdrop.data(), backdrop.size()),
                           box.smoothing);
  const auto body = [&](window::Window& w) {
    paint_background(style, box, w);
    paint_ring(style, box, w);
    w.paint_shadows(box.bounds, box.radii, style.box_shadows, true, box.smoothing);
    if (content) run_content(style, w, *content);
    paint_border(style, box, w);
  };
  const SmallVec<float, 4> blur = positive(style.blur);
  window.paint_blur_layer(box.bounds, box.radii, std::span<const float>(blur.data(), blur.size()), body,
                          box.smoothing);
}

}  // namespace

void Style::paint(const geometry::Bounds<float>& bounds, window::Window& window,
                  FunctionRef<void(window::Window&)> content) const {
  paint_styled_box(*this, bounds, window, &content);
}

void Style::paint_box(const geometry::Bounds<float>& bounds, window::Window& window) const {
  paint_styled_box(*this, bounds, window, nullptr);
}

void Style::paint_fragments(const geometry::Bounds<float>& bounds, window::Window& window,
                            FunctionRef<void(window::Window&)> content) const {
  // A reference of our own: the list may be replaced while a box paints.
  if (const window::FragmentList fragments = window.draw_context.fragments) {
    for (const geometry::Bounds<float>& fragment : *fragments) paint_box(fragment, window);
    run_content(*this, window, content);
    return;
  }
  paint(bounds, window, content);
}

}  // namespace zeph::style
