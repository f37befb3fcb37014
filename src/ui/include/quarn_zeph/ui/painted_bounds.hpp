#pragma once

#include <map>
#include <string>

namespace quarn_zeph::ui::painted_bounds {

// An element's bounds when it was last laid out, in pixels.
struct PaintedBounds {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool operator==(const PaintedBounds&) const = default;
};

// The application global of the bounds some elements had when they were last
// laid out (the account menu, the installs list, the top bar's popover, the
// template cards, the module rows, the root view), keyed by element.
struct Registry {
  std::map<std::string, PaintedBounds> bounds;
};

}  // namespace quarn_zeph::ui::painted_bounds
