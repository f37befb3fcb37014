#include "zeph/window/anchored.hpp"

#include <cmath>
#include <vector>

#include "zeph/element.hpp"
#include "zeph/layout/layout_engine.hpp"
#include "zeph/total_order.hpp"
#include "zeph/window.hpp"

namespace zeph::window {

namespace {

geometry::Point<float> corner_offset(AnchorCorner corner, geometry::Size<float> size) {
  const float w = size.width;
  const float h = size.height;
  switch (corner) {
    case AnchorCorner::TopLeft:
      return {0, 0};
    case AnchorCorner::TopRight:
      return {w, 0};
    case AnchorCorner::BottomLeft:
      return {0, h};
    case AnchorCorner::BottomRight:
      return {w, h};
    case AnchorCorner::TopCenter:
      return {w / 2, 0};
    case AnchorCorner::BottomCenter:
      return {w / 2, h};
    case AnchorCorner::LeftCenter:
      return {0, h / 2};
    case AnchorCorner::RightCenter:
      return {w, h / 2};
  }
  return {0, 0};
}

AnchorCorner mirrored_horizontally(AnchorCorner corner) {
  switch (corner) {
    case AnchorCorner::TopLeft:
      return AnchorCorner::TopRight;
    case AnchorCorner::TopRight:
      return AnchorCorner::TopLeft;
    case AnchorCorner::BottomLeft:
      return AnchorCorner::BottomRight;
    case AnchorCorner::BottomRight:
      return AnchorCorner::BottomLeft;
    case AnchorCorner::LeftCenter:
      return AnchorCorner::RightCenter;
    case AnchorCorner::RightCenter:
      return AnchorCorner::LeftCenter;
    default:
      return corner;
  }
}

AnchorCorner mirrored_vertically(AnchorCorner corner) {
  switch (corner) {
    case AnchorCorner::TopLeft:
      return AnchorCorner::BottomLeft;
    case AnchorCorner::BottomLeft:
      return AnchorCorner::TopLeft;
    case AnchorCorner::TopRight:
      return AnchorCorner::BottomRight;
    case AnchorCorner::BottomRight:
      return AnchorCorner::TopRight;
    case AnchorCorner::TopCenter:
      return AnchorCorner::BottomCenter;
    case AnchorCorner::BottomCenter:
      return AnchorCorner::TopCenter;
    default:
      return corner;
  }
}

bool fits(float start, float length, float limit) { return start >= 0 && !(start + length > limit); }

}  // namespace

AnchoredResult place_anchored_rect(const AnchoredPlacement& placement, geometry::Point<float> origin,
                                   geometry::Size<float> size, geometry::Size<float> viewport, float client_inset) {
  const geometry::Point<float> offset = placement.offset.value_or(geometry::Point<float>{});
  geometry::Point<float> anchor;
  if (placement.position_mode == AnchorPositionMode::Local) {
    const geometry::Point<float> local = placement.anchor.value_or(geometry::Point<float>{});
    anchor = {offset.x + local.x + origin.x, offset.y + local.y + origin.y};
  } else {
    const geometry::Point<float> at = placement.anchor.value_or(origin);
    anchor = {offset.x + at.x, offset.y + at.y};
  }

  AnchorCorner corner = placement.corner;
  geometry::Point<float> lands = corner_offset(corner, size);
  float x = anchor.x - lands.x;
  float y = anchor.y - lands.y;

  if (placement.fit.mode == AnchorFit::Mode::Flip) {
    if (!fits(x, size.width, viewport.width)) {
      const AnchorCorner mirrored = mirrored_horizontally(corner);
      const float flipped = anchor.x - corner_offset(mirrored, size).x;
      if (fits(flipped, size.width, viewport.width)) {
        x = flipped;
        corner = mirrored;
      }
    }
    if (!fits(y, size.height, viewport.height)) {
      const AnchorCorner mirrored = mirrored_vertically(corner);
      const geometry::Point<float> at = corner_offset(mirrored, size);
      const float flipped_y = anchor.y - at.y;
      if (fits(flipped_y, size.height, viewport.height)) {
        y = flipped_y;
        x = anchor.x - at.x;
        corner = mirrored;
      }
    }
  }

  const geometry::Edges<float> margins =
      placement.fit.mode == AnchorFit::Mode::ClampWithMargins ? placement.fit.margins : geometry::Edges<float>{};
  if (x + size.width > viewport.width) x = x - (x + size.width - viewport.width) - (margins.right + client_inset);
  if (std::signbit(x)) x = margins.left + client_inset;
  if (y + size.height > viewport.height) y = y - (y + size.height - viewport.height) - (margins.bottom + client_inset);
  if (std::signbit(y)) y = margins.top + client_inset;

  return {{std::round(x - origin.x), std::round(y - origin.y)}, corner};
}

geometry::Bounds<float> Window::union_layout_bounds(std::span<const layout::LayoutId> nodes,
                                                    geometry::Bounds<float> start) {
  geometry::Bounds<float> united = start;
  for (layout::LayoutId node : nodes) {
    const geometry::Bounds<float> b = layout_bounds(node);
    const float right = total_max(united.origin.x + united.size.width, b.origin.x + b.size.width);
    const float bottom = total_max(united.origin.y + united.size.height, b.origin.y + b.size.height);
    united.origin = {total_min(united.origin.x, b.origin.x), total_min(united.origin.y, b.origin.y)};
    united.size = {right - united.origin.x, bottom - united.origin.y};
  }
  return united;
}

void Window::collect_layout_bounds(std::span<const layout::LayoutId> nodes, std::vector<geometry::Bounds<float>>& out) {
  for (layout::LayoutId node : nodes) out.push_back(layout_bounds(node));
}

void Window::place_anchored(const AnchoredPlacement& placement, geometry::Point<float> origin,
                            std::span<element::AnyElement> children, std::span<const layout::LayoutId> nodes,
                            app::App& app) {
  if (children.empty() || nodes.empty()) return;
  const geometry::Bounds<float> covered = union_layout_bounds(nodes.subspan(1), layout_bounds(nodes.front()));
  const AnchoredResult placed =
      place_anchored_rect(placement, origin, covered.size, viewport_size, client_inset.value_or(0));
  with_shifted_element_offset(placed.shift, [&](Window& window) {
    for (element::AnyElement& child : children) child.prepaint(window, app);
  });
}

}  // namespace zeph::window
