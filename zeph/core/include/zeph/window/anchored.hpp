#pragma once

// Placement of an anchored element's children (menus, popovers, tooltips):
// the rectangle they cover is put with one of its corners on an anchor point
// and kept inside the window.

#include <cstdint>
#include <optional>

#include "zeph/geometry.hpp"

namespace zeph::window {

// The point of the placed rectangle that lands on the anchor.
enum class AnchorCorner : std::uint8_t {
  TopLeft = 0,
  TopRight = 1,
  BottomLeft = 2,
  BottomRight = 3,
  TopCenter = 4,
  BottomCenter = 5,
  LeftCenter = 6,
  RightCenter = 7,
};

struct AnchorFit {
  enum class Mode : std::uint32_t { Clamp = 0, ClampWithMargins = 1, Flip = 2 };
  Mode mode = Mode::Clamp;
  geometry::Edges<float> margins;  // with ClampWithMargins only
};

enum class AnchorPositionMode : std::uint8_t { Window = 0, Local = 1 };

struct AnchoredPlacement {
  AnchorCorner corner = AnchorCorner::TopLeft;
  AnchorFit fit;
  AnchorPositionMode position_mode = AnchorPositionMode::Window;
  std::optional<geometry::Point<float>> anchor;
  std::optional<geometry::Point<float>> offset;
};

struct AnchoredResult {
  geometry::Point<float> shift;  // added to the element offset for the children
  AnchorCorner corner;           // the corner in use after flipping
};

// Where children covering `size` go for an element at `origin` in a
// viewport of `viewport` with the window shell's `client_inset`.
AnchoredResult place_anchored_rect(const AnchoredPlacement& placement, geometry::Point<float> origin,
                                   geometry::Size<float> size, geometry::Size<float> viewport, float client_inset);

}  // namespace zeph::window
