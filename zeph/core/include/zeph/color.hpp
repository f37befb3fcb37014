#pragma once

// Colours given as red, green, blue and alpha, and the scene's solid fill
// made from them.

#include "zeph/scene/records.hpp"

namespace zeph::color {

struct Rgba {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 0;
};

// Hue as a fraction of a turn, saturation and lightness in 0..1, alpha
// unchanged; channels outside 0..1 are clamped first.
scene::Hsla rgba_to_hsla(Rgba color);
// A solid sRGB fill of the colour; the gradient fields stay zero.
scene::Background solid_background_from_rgba(Rgba color);

}  // namespace zeph::color
