#include "layout/engine/box_model.hpp"

#include <algorithm>
#include <cmath>

namespace zeph::layout::engine {

std::optional<float> resolve(Dimension value, std::optional<float> basis) {
  switch (value.kind) {
    case Dimension::Kind::Length:
      return value.value;
    case Dimension::Kind::Percent:
      if (basis) return value.value * *basis;
      return std::nullopt;
    case Dimension::Kind::Auto:
      break;
  }
  return std::nullopt;
}

float resolve_or_zero(LengthPercentage value, std::optional<float> basis) {
  if (value.kind == LengthPercentage::Kind::Length) return value.value;
  return basis ? value.value * *basis : 0.0f;
}

float clamp(float value, std::optional<float> min, std::optional<float> max) {
  if (max) value = std::min(value, *max);
  if (min) value = std::max(value, *min);
  return value;
}

std::optional<float> clamp(std::optional<float> value, std::optional<float> min, std::optional<float> max) {
  if (!value) return std::nullopt;
  return clamp(*value, min, max);
}

float ResolvedBox::clamp_width(float w) const {
  return std::max(engine::clamp(w, min_size.width, max_size.width), padding_border_width());
}
float ResolvedBox::clamp_height(float h) const {
  return std::max(engine::clamp(h, min_size.height, max_size.height), padding_border_height());
}
std::optional<float> ResolvedBox::clamp_width(std::optional<float> w) const {
  if (!w) return std::nullopt;
  return clamp_width(*w);
}
std::optional<float> ResolvedBox::clamp_height(std::optional<float> h) const {
  if (!h) return std::nullopt;
  return clamp_height(*h);
}

OptionalSize apply_aspect_ratio(OptionalSize size, std::optional<float> ratio) {
  if (!ratio || !(*ratio > 0) || !std::isfinite(*ratio)) return size;
  if (size.width && !size.height) size.height = *size.width / *ratio;
  if (size.height && !size.width) size.width = *size.height * *ratio;
  return size;
}

bool is_scroll_container(const Style& style) {
  return style.overflow_x != Overflow::Visible || style.overflow_y != Overflow::Visible;
}

bool establishes_formatting_context(const Style& style) {
  return is_scroll_container(style) || style.position == Position::Absolute || style.display != Display::Block;
}

ResolvedBox resolve_box(const Style& style, OptionalSize containing_block) {
  ResolvedBox box;
  const std::optional<float> basis = containing_block.width;
  box.padding = {resolve_or_zero(style.padding.left, basis), resolve_or_zero(style.padding.right, basis),
                 resolve_or_zero(style.padding.top, basis), resolve_or_zero(style.padding.bottom, basis)};
  box.border = {resolve_or_zero(style.border.left, basis), resolve_or_zero(style.border.right, basis),
                resolve_or_zero(style.border.top, basis), resolve_or_zero(style.border.bottom, basis)};
  // A scrolling axis keeps room for its bar: a vertical bar on the inline
  // end side (left in right-to-left boxes), a horizontal one at the bottom.
  const float gutter = std::max(style.scrollbar_width, 0.0f);
  if (style.overflow_y == Overflow::Scroll) {
    (style.direction == Direction::Rtl ? box.border.left : box.border.right) += gutter;
  }
  if (style.overflow_x == Overflow::Scroll) box.border.bottom += gutter;

  box.margin = {resolve(style.margin.left, basis), resolve(style.margin.right, basis), resolve(style.margin.top, basis),
                resolve(style.margin.bottom, basis)};
  box.min_size = {resolve(style.min_size.width, containing_block.width),
                  resolve(style.min_size.height, containing_block.height)};
  box.max_size = {resolve(style.max_size.width, containing_block.width),
                  resolve(style.max_size.height, containing_block.height)};
  OptionalSize size{resolve(style.size.width, containing_block.width),
                    resolve(style.size.height, containing_block.height)};
  size = {box.clamp_width(size.width), box.clamp_height(size.height)};
  size = apply_aspect_ratio(size, style.aspect_ratio);
  box.size = {box.clamp_width(size.width), box.clamp_height(size.height)};
  return box;
}

Distribution distribute_content(AlignContent value, float free, std::size_t count) {
  if (count == 0) return {};
  if (free < 0 && (value == AlignContent::SpaceBetween || value == AlignContent::Stretch ||
                   value == AlignContent::SpaceAround || value == AlignContent::SpaceEvenly)) {
    value = AlignContent::Start;
  }
  const auto n = static_cast<float>(count);
  switch (value) {
    case AlignContent::End:
    case AlignContent::FlexEnd:
      return {free, 0};
    case AlignContent::Center:
      return {free / 2, 0};
    case AlignContent::SpaceBetween:
      return count > 1 ? Distribution{0, free / (n - 1)} : Distribution{0, 0};
    case AlignContent::SpaceAround:
      return {free / (2 * n), free / n};
    case AlignContent::SpaceEvenly:
      return {free / (n + 1), free / (n + 1)};
    default:
      return {0, 0};
  }
}

}  // namespace zeph::layout::engine
