#pragma once

// A style resolved against its containing block: what every algorithm needs
// before it places anything.

#include <optional>

#include "zeph/layout/engine/style.hpp"

namespace zeph::layout::engine {

using OptionalSize = Size<std::optional<float>>;

std::optional<float> resolve(Dimension value, std::optional<float> basis);
float resolve_or_zero(LengthPercentage value, std::optional<float> basis);
// The minimum wins when it exceeds the maximum.
float clamp(float value, std::optional<float> min, std::optional<float> max);
std::optional<float> clamp(std::optional<float> value, std::optional<float> min, std::optional<float> max);

// Where content goes in free space along one axis: the offset of the first
// box and the space between boxes.
struct Distribution {
  float start = 0;
  float between = 0;
};

// A content distribution keyword applied to `count` boxes. Overflowing
// content stays reachable: the distributed keywords facing negative space
// fall back to the start (an explicit `center` or `end` still overflows).
// Start and end here are the axis's own; callers map writing-mode keywords
// onto the axis first.
Distribution distribute_content(AlignContent value, float free, std::size_t count);

struct ResolvedBox {
  Rect<float> padding;
  // Borders plus a scroll bar's gutter: the gutter sits between border and
  // padding, so the padding box starts inside it.
  Rect<float> border;
  Rect<std::optional<float>> margin;  // absent: auto
  OptionalSize size;                  // border box, aspect ratio applied
  OptionalSize min_size;
  OptionalSize max_size;

  float padding_border_width() const { return padding.left + padding.right + border.left + border.right; }
  float padding_border_height() const { return padding.top + padding.bottom + border.top + border.bottom; }
  float clamp_width(float w) const;
  float clamp_height(float h) const;
  std::optional<float> clamp_width(std::optional<float> w) const;
  std::optional<float> clamp_height(std::optional<float> h) const;
};

// Percentages of every edge and of widths resolve against the containing
// block's width, those of heights against its height.
ResolvedBox resolve_box(const Style& style, OptionalSize containing_block);

// Fills the missing side of `size` from the other through the aspect ratio.
OptionalSize apply_aspect_ratio(OptionalSize size, std::optional<float> ratio);

bool is_scroll_container(const Style& style);
// A box whose margins never collapse with its children's.
bool establishes_formatting_context(const Style& style);

}  // namespace zeph::layout::engine
