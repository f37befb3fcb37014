#pragma once

// What an element's overflow does to painting and scrolling: the content
// mask a clipping element pushes around its children, the mask of an element
// that always scrolls vertically, and the clamp that keeps a scroll offset
// within what the content allows.

#include <memory>
#include <optional>

#include "zeph/borrow_cell.hpp"
#include "zeph/geometry.hpp"
#include "zeph/scene/records.hpp"
#include "zeph/style/style.hpp"

namespace zeph::elements::div {

// The rectangle painting is clipped to, with the style's corner radii
// (logical pixels) of the clipping axes. The scene's masks are rectangles, so
// the radii are computed for the element that rounds its own clip.
struct OverflowMask {
  scene::ContentMask mask;
  geometry::Corners<float> corner_radii;
  friend bool operator==(const OverflowMask&, const OverflowMask&) = default;
};

// None when the overflow is visible on both axes. A visible border (present,
// some colour not fully transparent) moves the clipping axes' edges inside it.
std::optional<OverflowMask> overflow_mask(const style::Style& style, const geometry::Bounds<float>& bounds,
                                          float rem_size);
// The mask of an element that always scrolls vertically: its horizontal
// overflow, borders and radii, with the vertical axis scrolling.
OverflowMask vertical_scroll_mask(const style::Style& style, const geometry::Bounds<float>& bounds, float rem_size);

// A scroll position in logical pixels: 0 or negative on each axis, the
// content moving up and left as it grows.
using ScrollOffsetCell = BorrowCell<geometry::Point<float>>;

struct ClampedScroll {
  geometry::Point<float> offset;
  geometry::Point<float> max_offset;
  friend bool operator==(const ClampedScroll&, const ClampedScroll&) = default;
};

// Keeps the offset in the cell within [-max, 0] on each axis, where max is
// the content size plus the paddings (snapped to device pixels) less the
// element's size, rounded to hundredths and never below 0. Without a cell
// both results are zero. `to_bottom` scrolls to the end vertically.
ClampedScroll clamp_scroll_offset(const std::shared_ptr<ScrollOffsetCell>& offset, geometry::Size<float> content_size,
                                  const geometry::Bounds<float>& bounds, const style::Style& style, float rem_size,
                                  float scale_factor, bool to_bottom = false);

}  // namespace zeph::elements::div
