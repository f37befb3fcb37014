#include "zeph/elements/div/overflow.hpp"

#include <cmath>

#include "foundation/panic.hpp"
#include "zeph/total_order.hpp"

namespace zeph::elements::div {

namespace {

using style::Overflow;

bool visible_border(const std::optional<scene::Background>& color) {
  if (!color) return false;
  // A gradient shows when either stop does; every other fill has one colour.
  if (color->tag == scene::BackgroundTag::LinearGradient) {
    return color->colors[0].color.a != 0 || color->colors[1].color.a != 0;
  }
  return color->solid.a != 0;
}

// Halves toward zero, as every device snap does.
float snap_to_device(float logical, float scale_factor) {
  const float device = logical * scale_factor;
  const float rounded = std::copysign(std::ceil(std::fabs(device) - 0.5f), device);
  return rounded / scale_factor;
}

float resolve_padding(const style::DefiniteLength& length, float basis, float rem_size) {
  if (length.kind == style::DefiniteLength::Kind::Fraction) return length.fraction * basis;
  return length.absolute.to_pixels(rem_size);
}

float clamp_total(float value, float low, float high) {
  if (total_greater(low, high)) foundation::fatal("assertion failed: min <= max");
  return total_min(total_max(value, low), high);
}

}  // namespace

std::optional<OverflowMask> overflow_mask(const style::Style& style, const geometry::Bounds<float>& bounds,
                                          float rem_size) {
  const bool x_visible = style.overflow.width == Overflow::Visible;
  const bool y_visible = style.overflow.height == Overflow::Visible;
  if (x_visible && y_visible) return std::nullopt;
  float left = bounds.origin.x;
  float top = bounds.origin.y;
  float right = bounds.origin.x + bounds.size.width;
  float bottom = bounds.origin.y + bounds.size.height;
  if (visible_border(style.border_color)) {
    const float inner_left = left + style.border_widths.left.to_pixels(rem_size);
    const float inner_right = right - style.border_widths.right.to_pixels(rem_size);
    const float inner_top = top + style.border_widths.top.to_pixels(rem_size);
    const float inner_bottom = bottom - style.border_widths.bottom.to_pixels(rem_size);
    if (!x_visible) {
      left = inner_left;
      right = inner_right;
    }
    if (!y_visible) {
      top = inner_top;
      bottom = inner_bottom;
    }
  }
  OverflowMask result;
  result.mask.bounds = {{left, top}, {right - left, bottom - top}};
  const auto& radii = style.corner_radii;
  result.corner_radii = {radii.top_left.to_pixels(rem_size), radii.top_right.to_pixels(rem_size),
                         radii.bottom_right.to_pixels(rem_size), radii.bottom_left.to_pixels(rem_size)};
  if (y_visible) {
    result.corner_radii.top_left = 0;
    result.corner_radii.bottom_right = 0;
  }
  if (x_visible) {
    result.corner_radii.top_right = 0;
    result.corner_radii.bottom_left = 0;
  }
  return result;
}

OverflowMask vertical_scroll_mask(const style::Style& style, const geometry::Bounds<float>& bounds, float rem_size) {
  style::Style scrolling;
  scrolling.overflow.width = style.overflow.width;
  scrolling.overflow.height = Overflow::Scroll;
  scrolling.border_widths = style.border_widths;
  scrolling.border_color = style.border_color;
  scrolling.corner_radii = style.corner_radii;
  std::optional<OverflowMask> mask = overflow_mask(scrolling, bounds, rem_size);
  if (!mask) foundation::fatal("vertical scrolling always clips");
  return *mask;
}

ClampedScroll clamp_scroll_offset(const std::shared_ptr<ScrollOffsetCell>& offset, geometry::Size<float> content_size,
                                  const geometry::Bounds<float>& bounds, const style::Style& style, float rem_size,
                                  float scale_factor, bool to_bottom) {
  if (!offset) return {};
  const auto& padding = style.padding;
  const float top = snap_to_device(resolve_padding(padding.top, bounds.size.height, rem_size), scale_factor);
  const float bottom = snap_to_device(resolve_padding(padding.bottom, bounds.size.height, rem_size), scale_factor);
  const float left = snap_to_device(resolve_padding(padding.left, bounds.size.width, rem_size), scale_factor);
  const float right = snap_to_device(resolve_padding(padding.right, bounds.size.width, rem_size), scale_factor);
  auto max_on_axis = [](float content, float start, float end, float size) {
    const float max = std::round((content + start + end - size) * 100.0f) / 100.0f;
    return total_less(max, 0.0f) ? 0.0f : max;
  };
  const geometry::Point<float> max{max_on_axis(content_size.width, left, right, bounds.size.width),
                                   max_on_axis(content_size.height, top, bottom, bounds.size.height)};
  auto cell = offset->borrow_mut();
  geometry::Point<float> clamped;
  clamped.x = clamp_total(cell->x, -max.x, 0.0f);
  clamped.y = to_bottom ? -max.y : clamp_total(cell->y, -max.y, 0.0f);
  *cell = clamped;
  return {clamped, max};
}

}  // namespace zeph::elements::div
