#pragma once

// A CPU reference of what the shader programs compute, written from the
// rules of the programs rather than from their GLSL: the tests probe the GPU's
// pixels against it. Everything is in double precision; positions are pixel
// centres in device pixels, origin at the top left.

#include <array>

#include "zeph/scene/records.hpp"

namespace reference {

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;
};

struct Vec2 {
  double x = 0, y = 0;
};

// ----- shared math -----
double saturate(double value);
double coverage(double signed_distance);  // negative inside
Rgba from_hsla(const zeph::scene::Hsla& color);
// Rounded-rectangle distance, negative inside.
double rounded_distance(Vec2 point, const zeph::scene::Bounds& bounds, const zeph::scene::Corners& radii);
double erf_approximation(double x);
double gaussian(double x, double sigma);
// The content-mask fade at `point` (1 inside a mask without fade widths);
// 0 outside the mask, where the programs draw transparent black.
double mask_factor(Vec2 point, const zeph::scene::ContentMask& mask);
bool inside_mask(Vec2 point, const zeph::scene::ContentMask& mask);
// Whether the rectangle a program draws covers this pixel centre at all.
bool rasterized(Vec2 point, const zeph::scene::Bounds& drawn);
// Straight-alpha `upper` over `lower`.
Rgba over(Rgba upper, Rgba lower);

// What ends up in a cleared (transparent black) 8-bit target after a
// standard-blend draw of `color` with coverage factor `factor`: rgb × alpha, alpha.
std::array<double, 4> drawn_over_transparent(Rgba color, double factor);

// ----- paints -----
// The paint's colour at a pixel centre, without the gradient's dither.
Rgba paint_at(const zeph::scene::Background& paint, Vec2 point, const zeph::scene::Bounds& bounds);
// The gradient's position ratio in 0..1 at `point`.
double gradient_ratio(const zeph::scene::Background& paint, Vec2 point, const zeph::scene::Bounds& bounds);

// ----- programs -----
// The quad's colour and coverage factor at a pixel centre (colour before
// the output step).
struct Shaded {
  Rgba color;
  double factor = 0;
};
Shaded quad(const zeph::scene::Quad& quad, Vec2 point);
Shaded shadow(const zeph::scene::Shadow& shadow, Vec2 point);
Shaded underline(const zeph::scene::Underline& underline, Vec2 point);

// Gamma and contrast correction of a coverage value for a text colour.
double text_coverage(double coverage, double brightness, double contrast, const std::array<float, 4>& gamma_ratios);

}  // namespace reference
