#include "zeph/style/engine_style.hpp"

#include <algorithm>

#include "zeph/layout/snap.hpp"

namespace zeph::style {

namespace engine = layout::engine;

namespace {

struct Scale {
  float rem_size;
  float factor;

  float device(AbsoluteLength length) const {
    return layout::snap_device_pixels(length.to_pixels(rem_size) * factor);
  }
  engine::LengthPercentage definite(DefiniteLength length) const {
    if (length.kind == DefiniteLength::Kind::Fraction) return engine::LengthPercentage::percent(length.fraction);
    return engine::LengthPercentage::length(device(length.absolute));
  }
  engine::Dimension dimension(Length length) const {
    if (length.is_auto) return engine::Dimension::automatic();
    if (length.definite.kind == DefiniteLength::Kind::Fraction) {
      return engine::Dimension::percent(length.definite.fraction);
    }
    return engine::Dimension::length(device(length.definite.absolute));
  }
  // A border that is there at all stays at least one device pixel wide.
  engine::LengthPercentage border(AbsoluteLength width) const {
    const float logical = width.to_pixels(rem_size);
    if (logical == 0) return engine::LengthPercentage::length(0);
    return engine::LengthPercentage::length(
        std::max(layout::snap_device_pixels(std::max(logical, 0.0f) * factor), 1.0f));
  }
  // Two paddings of an axis with an auto size snap as one total, so that
  // the content box keeps the width the two give together (half-pixel
  // paddings would otherwise both round away).
  std::pair<engine::LengthPercentage, engine::LengthPercentage> padding_pair(DefiniteLength first,
                                                                             DefiniteLength second,
                                                                             const Length& axis_size) const {
    if (axis_size.is_auto && first.kind == DefiniteLength::Kind::Absolute &&
        second.kind == DefiniteLength::Kind::Absolute) {
      const float a = first.absolute.to_pixels(rem_size);
      const float b = second.absolute.to_pixels(rem_size);
      const float sum = a + b;
      if (a >= 0 && b >= 0 && sum != 0) {
        const float total = layout::snap_device_pixels(sum * factor);
        const float first_share = a / sum * total;
        return {engine::LengthPercentage::length(first_share), engine::LengthPercentage::length(total - first_share)};
      }
    }
    return {definite(first), definite(second)};
  }
};

engine::Display display_of(Display display) {
  switch (display) {
    case Display::Block:
    case Display::Inline:
      return engine::Display::Block;
    case Display::Flex:
    case Display::InlineFlex:
      return engine::Display::Flex;
    case Display::Grid:
      return engine::Display::Grid;
    case Display::None:
      return engine::Display::None;
  }
  return engine::Display::Block;
}

std::optional<engine::TrackRepeat> tracks_of(const std::optional<GridTemplate>& grid) {
  if (!grid) return std::nullopt;
  switch (grid->kind) {
    case GridTrackKind::Fill:
      return engine::TrackRepeat{grid->count, engine::TrackMin::Zero, engine::TrackMax::OneFraction};
    case GridTrackKind::ContentMin:
      return engine::TrackRepeat{grid->count, engine::TrackMin::MinContent, engine::TrackMax::OneFraction};
    case GridTrackKind::ContentMax:
      return engine::TrackRepeat{grid->count, engine::TrackMin::Zero, engine::TrackMax::MaxContent};
  }
  return std::nullopt;
}

engine::GridPlacement placement_of(GridPlacement placement) {
  switch (placement.kind) {
    case GridPlacement::Kind::Line:
      return {engine::GridPlacement::Kind::Line, placement.line};
    case GridPlacement::Kind::Span:
      return {engine::GridPlacement::Kind::Span, static_cast<std::int16_t>(std::min<std::uint16_t>(placement.span, 0x7FFF))};
    case GridPlacement::Kind::Auto:
      break;
  }
  return {};
}

template <class E, class S>
E same_keyword(S value) {
  return static_cast<E>(static_cast<std::uint8_t>(value));
}

template <class E, class S>
std::optional<E> same_keyword(const std::optional<S>& value) {
  if (!value) return std::nullopt;
  return same_keyword<E>(*value);
}

}  // namespace

engine::Style to_engine_style(const Style& style, float rem_size, float scale_factor) {
  const Scale scale{rem_size, scale_factor};
  engine::Style out;
  out.display = display_of(style.display);
  out.overflow_x = same_keyword<engine::Overflow>(style.overflow.width);
  out.overflow_y = same_keyword<engine::Overflow>(style.overflow.height);
  out.scrollbar_width = scale.device(style.scrollbar_width);
  out.position = same_keyword<engine::Position>(style.position);
  out.inset = {scale.dimension(style.inset.left), scale.dimension(style.inset.right), scale.dimension(style.inset.top),
               scale.dimension(style.inset.bottom)};
  out.size = {scale.dimension(style.size.width), scale.dimension(style.size.height)};
  out.min_size = {scale.dimension(style.min_size.width), scale.dimension(style.min_size.height)};
  out.max_size = {scale.dimension(style.max_size.width), scale.dimension(style.max_size.height)};
  out.aspect_ratio = style.aspect_ratio;
  out.margin = {scale.dimension(style.margin.left), scale.dimension(style.margin.right),
                scale.dimension(style.margin.top), scale.dimension(style.margin.bottom)};
  const auto [left, right] = scale.padding_pair(style.padding.left, style.padding.right, style.size.width);
  const auto [top, bottom] = scale.padding_pair(style.padding.top, style.padding.bottom, style.size.height);
  out.padding = {left, right, top, bottom};
  out.border = {scale.border(style.border_widths.left), scale.border(style.border_widths.right),
                scale.border(style.border_widths.top), scale.border(style.border_widths.bottom)};
  out.align_items = same_keyword<engine::AlignItems>(style.align_items);
  out.align_self = same_keyword<engine::AlignItems>(style.align_self);
  out.align_content = same_keyword<engine::AlignContent>(style.align_content);
  out.justify_content = same_keyword<engine::AlignContent>(style.justify_content);
  out.gap = {scale.definite(style.gap.width), scale.definite(style.gap.height)};
  out.flex_direction = same_keyword<engine::FlexDirection>(style.flex_direction);
  out.flex_wrap = same_keyword<engine::FlexWrap>(style.flex_wrap);
  out.flex_basis = scale.dimension(style.flex_basis);
  out.flex_grow = style.flex_grow;
  out.flex_shrink = style.flex_shrink;
  out.grid_template_columns = tracks_of(style.grid_cols);
  out.grid_template_rows = tracks_of(style.grid_rows);
  if (style.grid_location) {
    out.grid_row = {placement_of(style.grid_location->row_start), placement_of(style.grid_location->row_end)};
    out.grid_column = {placement_of(style.grid_location->column_start), placement_of(style.grid_location->column_end)};
  }
  return out;
}

}  // namespace zeph::style
