#include "reference.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace reference {

using zeph::scene::Background;
using zeph::scene::BackgroundTag;
using zeph::scene::Bounds;
using zeph::scene::ColorSpace;
using zeph::scene::ContentMask;
using zeph::scene::Corners;
using zeph::scene::Hsla;

namespace {
constexpr double pi = std::numbers::pi;

// Which corner a point relative to the centre falls in.
double corner_radius_for(Vec2 from_centre, const Corners& radii) {
  bool left = from_centre.x < 0, top = from_centre.y < 0;
  if (top) return left ? radii.top_left : radii.top_right;
  return left ? radii.bottom_left : radii.bottom_right;
}

Vec2 centre_of(const Bounds& bounds) {
  return {bounds.origin.x + bounds.size.width / 2.0, bounds.origin.y + bounds.size.height / 2.0};
}

double encode_srgb(double linear) {
  return linear < 0.0031308 ? linear * 12.92 : 1.055 * std::pow(std::max(linear, 0.0), 1 / 2.4) - 0.055;
}
double decode_srgb(double encoded) {
  return encoded < 0.04045 ? encoded / 12.92 : std::pow(std::max((encoded + 0.055) / 1.055, 0.0), 2.4);
}

// The Oklab colour space: linear sRGB to the cone response, a cube root, then to Lab.
std::array<double, 3> to_oklab(std::array<double, 3> rgb) {
  double l = 0.4122214708 * rgb[0] + 0.5363325363 * rgb[1] + 0.0514459929 * rgb[2];
  double m = 0.2119034982 * rgb[0] + 0.6806995451 * rgb[1] + 0.1073969566 * rgb[2];
  double s = 0.0883024619 * rgb[0] + 0.2817188376 * rgb[1] + 0.6299787005 * rgb[2];
  l = std::cbrt(l), m = std::cbrt(m), s = std::cbrt(s);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}
std::array<double, 3> from_oklab(std::array<double, 3> lab) {
  double l = lab[0] + 0.3963377774 * lab[1] + 0.2158037573 * lab[2];
  double m = lab[0] - 0.1055613458 * lab[1] - 0.0638541728 * lab[2];
  double s = lab[0] - 0.0894841775 * lab[1] - 1.2914855480 * lab[2];
  l = l * l * l, m = m * m * m, s = s * s * s;
  return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
          -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
          -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

double remainder_toward_zero(double x, double y) {
  return std::fmod(x, y);
}
}  // namespace

double saturate(double value) {
  return std::clamp(value, 0.0, 1.0);
}

double coverage(double signed_distance) {
  return saturate(0.5 - signed_distance);
}

Rgba from_hsla(const Hsla& color) {
  double chroma = color.s * (1 - std::abs(2 * color.l - 1));
  auto channel = [&](double offset) {
    double turn = color.h + offset;
    double wave = saturate(std::abs(6 * (turn - std::floor(turn)) - 3) - 1);
    return (wave - 0.5) * chroma + color.l;
  };
  return {channel(0), channel(2.0 / 3.0), channel(1.0 / 3.0), color.a};
}

double rounded_distance(Vec2 point, const Bounds& bounds, const Corners& radii) {
  Vec2 centre = centre_of(bounds);
  Vec2 c{point.x - centre.x, point.y - centre.y};
  double r = corner_radius_for(c, radii);
  double qx = std::abs(c.x) - bounds.size.width / 2.0 + r;
  double qy = std::abs(c.y) - bounds.size.height / 2.0 + r;
  if (r == 0) return std::max(qx, qy);
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(0.0, std::max(qx, qy)) - r;
}

double erf_approximation(double x) {
  double a = std::abs(x);
  double denominator = 1 + 0.278393 * a + 0.230389 * a * a + 0.000972 * a * a * a + 0.078108 * a * a * a * a;
  double value = 1 - 1 / std::pow(denominator, 4);
  return x < 0 ? -value : x > 0 ? value : 0.0;
}

double gaussian(double x, double sigma) {
  return std::exp(-x * x / (2 * sigma * sigma)) / (std::sqrt(2 * pi) * sigma);
}

bool inside_mask(Vec2 point, const ContentMask& mask) {
  const auto& b = mask.bounds;
  return point.x >= b.origin.x && point.x <= b.origin.x + b.size.width && point.y >= b.origin.y &&
         point.y <= b.origin.y + b.size.height;
}

bool rasterized(Vec2 point, const Bounds& drawn) {
  return point.x >= drawn.origin.x && point.x < drawn.origin.x + drawn.size.width && point.y >= drawn.origin.y &&
         point.y < drawn.origin.y + drawn.size.height;
}

double mask_factor(Vec2 point, const ContentMask& mask) {
  if (!inside_mask(point, mask)) return 0;
  const auto& b = mask.bounds;
  struct Edge {
    double inside, width;
  };
  const Edge edges[] = {{point.y - b.origin.y, mask.fade_out.top},
                        {b.origin.x + b.size.width - point.x, mask.fade_out.right},
                        {b.origin.y + b.size.height - point.y, mask.fade_out.bottom},
                        {point.x - b.origin.x, mask.fade_out.left}};
  double fade = 1;
  for (auto edge : edges)
    if (edge.width > 0) fade *= saturate(edge.inside / edge.width);
  return fade;
}

Rgba over(Rgba upper, Rgba lower) {
  double alpha = upper.a + lower.a * (1 - upper.a);
  if (alpha == 0) return {};
  auto mix = [&](double u, double l) { return (u * upper.a + l * lower.a * (1 - upper.a)) / alpha; };
  return {mix(upper.r, lower.r), mix(upper.g, lower.g), mix(upper.b, lower.b), alpha};
}

std::array<double, 4> drawn_over_transparent(Rgba color, double factor) {
  double alpha = color.a * factor;
  return {color.r * alpha, color.g * alpha, color.b * alpha, alpha};
}

double gradient_ratio(const Background& paint, Vec2 point, const Bounds& bounds) {
  double w = bounds.size.width, h = bounds.size.height;
  double angle = (std::fmod(double(paint.gradient_angle_or_pattern_height), 360.0) - 90.0) * pi / 180.0;
  double dx = std::cos(angle), dy = std::sin(angle);
  if (w > h) {
    dy *= h / w;
  } else {
    dx *= w / h;
  }
  Vec2 centre = centre_of(bounds);
  double along = ((point.x - centre.x) * dx + (point.y - centre.y) * dy) / std::hypot(dx, dy);
  double t = std::abs(dx) > std::abs(dy) ? (along + w / 2) / w : (along + h / 2) / h;
  double first = paint.colors[0].percentage, last = paint.colors[1].percentage;
  return saturate((t - first) / (last - first));
}

Rgba paint_at(const Background& paint, Vec2 point, const Bounds& bounds) {
  Rgba solid = from_hsla(paint.solid);
  switch (paint.tag) {
    case BackgroundTag::Solid: return solid;
    case BackgroundTag::LinearGradient: {
      Rgba a = from_hsla(paint.colors[0].color), b = from_hsla(paint.colors[1].color);
      double t = gradient_ratio(paint, point, bounds);
      double alpha = a.a + (b.a - a.a) * t;
      if (paint.color_space == ColorSpace::Oklab) {
        auto power = [](Rgba c) {
          return std::array<double, 3>{std::pow(std::max(c.r, 0.0), 2.2), std::pow(std::max(c.g, 0.0), 2.2),
                                       std::pow(std::max(c.b, 0.0), 2.2)};
        };
        auto la = to_oklab(power(a)), lb = to_oklab(power(b));
        std::array<double, 3> mixed;
        for (int i = 0; i < 3; ++i) mixed[i] = la[i] + (lb[i] - la[i]) * t;
        auto rgb = from_oklab(mixed);
        auto back = [](double v) { return std::pow(std::max(v, 0.0), 1 / 2.2); };
        return {back(rgb[0]), back(rgb[1]), back(rgb[2]), alpha};
      }
      auto channel = [&](double x, double y) {
        double ex = encode_srgb(x), ey = encode_srgb(y);
        return decode_srgb(ex + (ey - ex) * t);
      };
      return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), alpha};
    }
    case BackgroundTag::PatternSlash: {
      double packed = paint.gradient_angle_or_pattern_height;
      double stripe = packed / 65535.0 / 255.0;
      double interval = remainder_toward_zero(packed, 65535.0) / 255.0;
      double height = stripe + interval;
      double period = height * std::sin(pi / 4);
      double px = point.x - bounds.origin.x, py = point.y - bounds.origin.y;
      double rotated = std::cos(pi / 4) * px + std::sin(pi / 4) * py;
      double x = remainder_toward_zero(rotated, period);
      double distance = std::min(x, period - x) - period * (stripe / height) / 2;
      solid.a *= coverage(distance);
      return solid;
    }
    case BackgroundTag::Checkerboard: {
      double size = paint.gradient_angle_or_pattern_height;
      double squares = std::floor((point.x - bounds.origin.x) / size) + std::floor((point.y - bounds.origin.y) / size);
      solid.a *= saturate(remainder_toward_zero(squares, 2));
      return solid;
    }
  }
  return solid;
}

namespace {

// Where a point lies along a dashed border, in periods, and how fast that
// position moves per pixel there; the total length of the path in periods.
struct DashPlace {
  double position = 0, velocity = 0, perimeter = 0;
};

double velocity_for(double width, double period) {
  return width > 0 ? 1 / period / width : 0;
}
double slower_nonzero(double a, double b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

DashPlace dash_place(const zeph::scene::Quad& q, Vec2 local, double period) {
  const auto& w = q.border_widths;
  const auto& r = q.corner_radii;
  double width = q.bounds.size.width, height = q.bounds.size.height;
  double dash_periods = std::max(double(q.border_dashed_length), 0.0) / period;
  Vec2 c{local.x - width / 2, local.y - height / 2};
  double radius = corner_radius_for(c, r);
  Vec2 corner{std::abs(c.x) - width / 2 + radius, std::abs(c.y) - height / 2 + radius};
  bool along_horizontal = corner.x < corner.y;
  bool unrounded = r.top_left == 0 && r.top_right == 0 && r.bottom_right == 0 && r.bottom_left == 0;
  if (unrounded) {
    double v = along_horizontal ? velocity_for(std::max(w.top, w.bottom), period)
                                : velocity_for(std::max(w.right, w.left), period);
    double length = along_horizontal ? width : height;
    return {(along_horizontal ? local.x : local.y) * v, v, length * v - dash_periods};
  }
  // The path runs clockwise from the top side's left end; each piece is
  // (length in pixels, velocity).
  double top = velocity_for(w.top, period), right = velocity_for(w.right, period);
  double bottom = velocity_for(w.bottom, period), left = velocity_for(w.left, period);
  struct Piece {
    double length, velocity;
  };
  const double quarter = pi / 2;
  const Piece pieces[8] = {
      {width - r.top_left - r.top_right, top},
      {r.top_right * quarter, slower_nonzero(top, right)},
      {height - r.top_right - r.bottom_right, right},
      {r.bottom_right * quarter, slower_nonzero(bottom, right)},
      {width - r.bottom_left - r.bottom_right, bottom},
      {r.bottom_left * quarter, slower_nonzero(bottom, left)},
      {height - r.top_left - r.bottom_left, left},
      {r.top_left * quarter, slower_nonzero(top, left)},
  };
  double starts[9] = {0};
  for (int i = 0; i < 8; ++i) starts[i + 1] = starts[i] + pieces[i].length * pieces[i].velocity;
  DashPlace place;
  place.perimeter = starts[8];
  bool right_half = local.x >= width / 2, lower_half = local.y >= height / 2;
  if (corner.x >= 0 && corner.y >= 0) {
    // On a corner arc: the angle from the horizontal, 0 .. 90 degrees.
    double angle = std::atan2(corner.y, corner.x);
    int piece = right_half ? (lower_half ? 3 : 1) : (lower_half ? 5 : 7);
    place.velocity = pieces[piece].velocity;
    // The top-right and bottom-left arcs start where the angle is 90 degrees.
    bool from_vertical = piece == 1 || piece == 5;
    place.position = from_vertical ? starts[piece + 1] - angle * radius * place.velocity
                                   : starts[piece] + angle * radius * place.velocity;
    return place;
  }
  if (along_horizontal && !lower_half) {
    place.velocity = top;
    place.position = (local.x - r.top_left) * top;
  } else if (along_horizontal) {
    place.velocity = bottom;
    place.position = starts[4] + (width - r.bottom_right - local.x) * bottom;
  } else if (right_half) {
    place.velocity = right;
    place.position = starts[2] + (local.y - r.top_right) * right;
  } else {
    place.velocity = left;
    place.position = starts[6] + (height - r.bottom_left - local.y) * left;
  }
  return place;
}

double dash_coverage(const zeph::scene::Quad& q, Vec2 local) {
  double dash = std::max(double(q.border_dashed_length), 0.0);
  double period_pixels = dash + std::max(double(q.border_dashed_gap), 0.0);
  if (period_pixels <= 0) return 1;
  auto place = dash_place(q, local, period_pixels);
  if (place.velocity <= 0) return 1;
  double dash_periods = dash / period_pixels;
  const auto& r = q.corner_radii;
  bool unrounded = r.top_left == 0 && r.top_right == 0 && r.bottom_right == 0 && r.bottom_left == 0;
  double period;
  if (place.perimeter >= 1) {
    period = place.perimeter / std::floor(place.perimeter);
  } else if (unrounded && place.perimeter > dash_periods) {
    period = place.perimeter;
  } else {
    return 1;
  }
  double m = std::fmod(place.position + period / 2 - dash_periods / 2, period) - period / 2;
  return coverage((std::abs(m) - dash_periods / 2) / place.velocity);
}

}  // namespace

Shaded quad(const zeph::scene::Quad& q, Vec2 point) {
  if (!rasterized(point, q.bounds) || !inside_mask(point, q.content_mask)) return {};
  double fade = mask_factor(point, q.content_mask);
  Rgba fill = paint_at(q.background, point, q.bounds);
  const auto& w = q.border_widths;
  const auto& r = q.corner_radii;
  bool no_borders = w.top == 0 && w.right == 0 && w.bottom == 0 && w.left == 0;
  bool no_radii = r.top_left == 0 && r.top_right == 0 && r.bottom_right == 0 && r.bottom_left == 0;
  if (no_borders && no_radii) return {fill, fade};

  double width = q.bounds.size.width, height = q.bounds.size.height;
  Vec2 local{point.x - q.bounds.origin.x, point.y - q.bounds.origin.y};
  Vec2 c{local.x - width / 2, local.y - height / 2};
  double radius = corner_radius_for(c, r);
  Vec2 beyond{std::abs(c.x) - width / 2, std::abs(c.y) - height / 2};
  Vec2 from_corner_centre{beyond.x + radius, beyond.y + radius};
  auto reduce = [](double border) { return border == 0 ? -0.5 : border; };
  Vec2 border{reduce(c.x < 0 ? w.left : w.right), reduce(c.y < 0 ? w.top : w.bottom)};
  Vec2 inner_offset{beyond.x + border.x, beyond.y + border.y};
  bool at_rounded_corner = from_corner_centre.x >= 0 && from_corner_centre.y >= 0;
  if (inner_offset.x < -0.5 && inner_offset.y < -0.5 && !at_rounded_corner) return {fill, fade};

  double outer = rounded_distance(point, q.bounds, r);
  double inner;
  if (from_corner_centre.x <= 0 || from_corner_centre.y <= 0) {
    inner = -std::max(inner_offset.x, inner_offset.y);
  } else if (inner_offset.x > 0 || inner_offset.y > 0) {
    inner = -1;
  } else if (border.x == border.y) {
    inner = -(outer + border.x);
  } else {
    double rx = std::max(0.0, radius - border.x), ry = std::max(0.0, radius - border.y);
    inner = -0.5 * (std::hypot(from_corner_centre.x / rx, from_corner_centre.y / ry) - 1) * (rx + ry);
  }
  Rgba color = fill;
  if (std::max(inner, outer) < 0.5) {
    Rgba edge = paint_at(q.border_color, point, q.bounds);
    if (q.border_style == zeph::scene::BorderStyle::Dashed) edge.a *= dash_coverage(q, local);
    Rgba on_top = over(edge, fill);
    double t = coverage(inner);
    color = {fill.r + (on_top.r - fill.r) * t, fill.g + (on_top.g - fill.g) * t, fill.b + (on_top.b - fill.b) * t,
             fill.a + (on_top.a - fill.a) * t};
  }
  return {color, coverage(outer) * fade};
}

Shaded shadow(const zeph::scene::Shadow& s, Vec2 point) {
  const auto& area = s.inset ? s.element_bounds : s.bounds;
  // An outset shadow reaches three standard deviations beyond its bounds.
  float reach = 3.0f * s.blur_radius;
  Bounds drawn = s.inset ? s.element_bounds
                         : Bounds{{s.bounds.origin.x - reach, s.bounds.origin.y - reach},
                                  {s.bounds.size.width + 2 * reach, s.bounds.size.height + 2 * reach}};
  if (!rasterized(point, drawn)) return {};
  if (!inside_mask(point, s.content_mask)) return {};
  double fade = mask_factor(point, s.content_mask);
  double sigma = s.blur_radius;
  double amount;
  if (sigma == 0) {
    amount = coverage(rounded_distance(point, s.bounds, s.corner_radii));
  } else {
    Vec2 centre = centre_of(s.bounds);
    double x = point.x - centre.x, y = point.y - centre.y;
    double half_w = s.bounds.size.width / 2.0, half_h = s.bounds.size.height / 2.0;
    double r = corner_radius_for({x, y}, s.corner_radii);
    auto row = [&](double row_offset) {
      double d = std::min(half_h - r - std::abs(row_offset), 0.0);
      double e = (half_w - r) + std::sqrt(std::max(0.0, r * r - d * d));
      double k = std::sqrt(0.5) / sigma;
      return 0.5 * erf_approximation((x + e) * k) - 0.5 * erf_approximation((x - e) * k);
    };
    double low = std::clamp(-3 * sigma, y - half_h, y + half_h);
    double high = std::clamp(3 * sigma, y - half_h, y + half_h);
    double step = (high - low) / 4;
    amount = 0;
    for (int i = 0; i < 4; ++i) {
      double offset = low + (i + 0.5) * step;
      amount += row(y - offset) * gaussian(offset, sigma) * step;
    }
  }
  if (s.inset) amount = (1 - amount) * coverage(rounded_distance(point, s.element_bounds, s.element_corner_radii));
  return {paint_at(s.color, point, area), amount * fade};
}

Shaded underline(const zeph::scene::Underline& u, Vec2 point) {
  if (!rasterized(point, u.bounds) || !inside_mask(point, u.content_mask)) return {};
  double fade = mask_factor(point, u.content_mask);
  Rgba color = from_hsla(u.color);
  if (!u.wavy) return {color, fade};
  double h = u.bounds.size.height;
  double x = (point.x - u.bounds.origin.x) / h;
  double y = (point.y - u.bounds.origin.y) / h - 0.5;
  double omega = 2 * pi * u.thickness / h;
  double amplitude = 0.8 * u.thickness / h;
  double wave = amplitude * std::sin(x * omega);
  double slope = amplitude * omega * std::cos(x * omega);
  double distance = (y - wave) / std::sqrt(1 + slope * slope) * h;
  return {color, coverage(std::abs(distance) - u.thickness / 2) * fade};
}

double text_coverage(double a, double brightness, double contrast, const std::array<float, 4>& g) {
  double k = contrast * saturate(4 * (0.75 - brightness));
  double enhanced = a * (k + 1) / (a * k + 1);
  return enhanced + enhanced * (1 - enhanced) * ((brightness * g[0] + g[1]) * enhanced + (brightness * g[2] + g[3]));
}

}  // namespace reference
