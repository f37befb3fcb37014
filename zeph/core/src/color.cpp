#include "zeph/color.hpp"

#include <algorithm>

namespace zeph::color {

scene::Hsla rgba_to_hsla(Rgba color) {
  const float r = std::clamp(color.r, 0.0f, 1.0f);
  const float g = std::clamp(color.g, 0.0f, 1.0f);
  const float b = std::clamp(color.b, 0.0f, 1.0f);
  const float max = std::max({r, g, b});
  const float min = std::min({r, g, b});
  const float delta = max - min;
  const float l = (max + min) / 2;
  float h = 0;
  float s = 0;
  if (delta > 0) {
    s = l <= 0.5f ? delta / (max + min) : delta / (2 - max - min);
    if (max == r) {
      h = (g - b) / delta + (g < b ? 6 : 0);
    } else if (max == g) {
      h = (b - r) / delta + 2;
    } else {
      h = (r - g) / delta + 4;
    }
    h /= 6;
  }
  return {h, s, l, color.a};
}

scene::Background solid_background_from_rgba(Rgba color) { return scene::Background::solid_color(rgba_to_hsla(color)); }

}  // namespace zeph::color
