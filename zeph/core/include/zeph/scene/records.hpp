#pragma once

// The scene's records. The six GPU records (shadows, quads, underlines and
// the three sprite kinds) are the shaders' instance layouts: they are
// uploaded as they stand, so their sizes and field offsets are checked at
// compile time and booleans are u32 0 or 1. Paths, surfaces and the filter
// records are the scene's own; the renderer converts them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "zeph/geometry.hpp"
#include "zeph/scene/atlas.hpp"

namespace zeph::scene {

using DrawOrder = std::uint32_t;
using Point = geometry::Point<float>;
using Size = geometry::Size<float>;
using Bounds = geometry::Bounds<float>;
using Edges = geometry::Edges<float>;
using Corners = geometry::Corners<float>;

struct ContentMask {
  Bounds bounds;
  // A positive edge width fades coverage to zero over that distance inside the mask edge.
  Edges fade_out;
  friend bool operator==(const ContentMask&, const ContentMask&) = default;
};

struct Hsla {
  // Hue as a fraction of a full turn; the rest in 0..1.
  float h = 0.0f;
  float s = 0.0f;
  float l = 0.0f;
  float a = 0.0f;
  friend bool operator==(const Hsla&, const Hsla&) = default;
};

struct LinearColorStop {
  Hsla color;
  float percentage = 0.0f;
  friend bool operator==(const LinearColorStop&, const LinearColorStop&) = default;
};

enum class BackgroundTag : std::uint32_t { Solid = 0, LinearGradient = 1, PatternSlash = 2, Checkerboard = 3 };
enum class ColorSpace : std::uint32_t { Srgb = 0, Oklab = 1 };

struct Background {
  BackgroundTag tag = BackgroundTag::Solid;
  ColorSpace color_space = ColorSpace::Srgb;
  Hsla solid;
  float gradient_angle_or_pattern_height = 0.0f;
  LinearColorStop colors[2];
  std::uint32_t padding = 0;

  static Background solid_color(Hsla color) {
    Background background;
    background.solid = color;
    return background;
  }
  friend bool operator==(const Background&, const Background&) = default;
};

struct TransformationMatrix {
  // Row-major 2 by 2.
  float rotation_scale[2][2] = {{1.0f, 0.0f}, {0.0f, 1.0f}};
  float translation[2] = {0.0f, 0.0f};

  static TransformationMatrix unit() { return {}; }
  // This transformation with a rotation by `angle` radians about the origin
  // applied first (so a unit matrix becomes the plain rotation).
  TransformationMatrix rotate(float angle) const;
  friend bool operator==(const TransformationMatrix&, const TransformationMatrix&) = default;
};

enum class BorderStyle : std::uint32_t { Solid = 0, Dashed = 1 };

struct Shadow {
  DrawOrder order = 0;
  float blur_radius = 0.0f;
  Bounds bounds;
  Corners corner_radii;
  ContentMask content_mask;
  Background color;
  Bounds element_bounds;
  Corners element_corner_radii;
  std::uint32_t inset = 0;
  float corner_smoothing = 0.0f;
};

struct Quad {
  DrawOrder order = 0;
  BorderStyle border_style = BorderStyle::Solid;
  float border_dashed_length = 0.0f;
  float border_dashed_gap = 0.0f;
  Bounds bounds;
  ContentMask content_mask;
  Background background;
  Background border_color;
  Corners corner_radii;
  Edges border_widths;
  float corner_smoothing = 0.0f;
  std::uint32_t padding = 0;
};

struct Underline {
  DrawOrder order = 0;
  std::uint32_t padding = 0;
  Bounds bounds;
  ContentMask content_mask;
  Hsla color;
  float thickness = 0.0f;
  std::uint32_t wavy = 0;
};

struct MonochromeSprite {
  DrawOrder order = 0;
  std::uint32_t padding = 0;
  Bounds bounds;
  ContentMask content_mask;
  Hsla color;
  AtlasTile tile;
  TransformationMatrix transformation;
};

// The same fields and layout as a monochrome sprite, drawn with per-channel coverage.
struct SubpixelSprite {
  DrawOrder order = 0;
  std::uint32_t padding = 0;
  Bounds bounds;
  ContentMask content_mask;
  Hsla color;
  AtlasTile tile;
  TransformationMatrix transformation;
};

struct PolychromeSprite {
  DrawOrder order = 0;
  std::uint32_t grayscale = 0;
  float opacity = 1.0f;
  float corner_smoothing = 0.0f;
  Bounds bounds;
  ContentMask content_mask;
  Corners corner_radii;
  AtlasTile tile;
};

struct PathVertex {
  Point xy_position;
  // The quadratic-curve coordinates; (0, 1) marks a vertex of a solid triangle.
  Point st_position;
  ContentMask content_mask;
};

// A filled outline: triangles whose coverage the renderer rasterizes.
struct Path {
  std::vector<PathVertex> vertices;
  // Solid, sRGB, opaque black until the painter sets it.
  Background color = Background::solid_color(Hsla{0.0f, 0.0f, 0.0f, 1.0f});
  // The path's index in the scene's path list, set on insertion.
  std::size_t id = 0;
  // The union of every vertex position.
  Bounds bounds;
  ContentMask content_mask;
  Point start;
  Point current;
  std::size_t contour_count = 0;
  DrawOrder order = 0;

  Path() = default;
  // An empty filled path that starts at `start`.
  explicit Path(Point start_point) : start(start_point), current(start_point) {}

  // Appends a triangle and grows `bounds` to contain it.
  void push_triangle(const Point (&points)[3], const Point (&curve_coordinates)[3]);
  // Adds the next outline point; from the second call on the area grows as a
  // fan of solid triangles around `start`.
  void line_to(Point point);
  // A copy with every position, both content masks, the bounds and the
  // outline points multiplied by `factor`.
  Path scaled(float factor) const;
};

// A shared, counted handle to a platform image or texture; copies of a
// surface record share it.
using SurfaceSource = std::shared_ptr<void>;

struct SurfacePrimitive {
  ContentMask content_mask;
  Bounds bounds;
  SurfaceSource source;
  DrawOrder order = 0;
};

// Filter parameters: the window keeps only positive radii; the largest is
// the blur radius. Most records hold one or two.
using FilterList = std::vector<float>;

struct BackdropFilter {
  ContentMask content_mask;
  Bounds bounds;
  Corners corner_radii;
  FilterList filters;
  DrawOrder order = 0;
  float corner_smoothing = 0.0f;
  float opacity = 1.0f;
};

// Opens (`begin`) or closes the innermost filter group. A begin boundary's
// bounds cover the group's content; its filters apply when the group is
// composited.
struct FilterBoundary {
  ContentMask content_mask;
  Bounds bounds;
  Corners corner_radii;
  FilterList filters;
  DrawOrder order = 0;
  float corner_smoothing = 0.0f;
  float opacity = 1.0f;
  bool begin = false;
};

// The shaders read these layouts byte for byte.
#define ZEPH_GPU_LAYOUT(type, size) \
  static_assert(std::is_standard_layout_v<type> && std::is_trivially_copyable_v<type>); \
  static_assert(sizeof(type) == (size))
#define ZEPH_GPU_FIELD(type, field, offset) static_assert(offsetof(type, field) == (offset))

ZEPH_GPU_LAYOUT(ContentMask, 32);
ZEPH_GPU_FIELD(ContentMask, bounds, 0);
ZEPH_GPU_FIELD(ContentMask, fade_out, 16);

ZEPH_GPU_LAYOUT(Hsla, 16);
ZEPH_GPU_LAYOUT(LinearColorStop, 20);
ZEPH_GPU_FIELD(LinearColorStop, percentage, 16);

ZEPH_GPU_LAYOUT(Background, 72);
ZEPH_GPU_FIELD(Background, tag, 0);
ZEPH_GPU_FIELD(Background, color_space, 4);
ZEPH_GPU_FIELD(Background, solid, 8);
ZEPH_GPU_FIELD(Background, gradient_angle_or_pattern_height, 24);
ZEPH_GPU_FIELD(Background, colors, 28);
ZEPH_GPU_FIELD(Background, padding, 68);

ZEPH_GPU_LAYOUT(TransformationMatrix, 24);
ZEPH_GPU_FIELD(TransformationMatrix, rotation_scale, 0);
ZEPH_GPU_FIELD(TransformationMatrix, translation, 16);

ZEPH_GPU_LAYOUT(AtlasTile, 32);
ZEPH_GPU_FIELD(AtlasTile, texture_id, 0);
ZEPH_GPU_FIELD(AtlasTile, tile_id, 8);
ZEPH_GPU_FIELD(AtlasTile, padding, 12);
ZEPH_GPU_FIELD(AtlasTile, bounds, 16);

ZEPH_GPU_LAYOUT(Shadow, 184);
ZEPH_GPU_FIELD(Shadow, order, 0);
ZEPH_GPU_FIELD(Shadow, blur_radius, 4);
ZEPH_GPU_FIELD(Shadow, bounds, 8);
ZEPH_GPU_FIELD(Shadow, corner_radii, 24);
ZEPH_GPU_FIELD(Shadow, content_mask, 40);
ZEPH_GPU_FIELD(Shadow, color, 72);
ZEPH_GPU_FIELD(Shadow, element_bounds, 144);
ZEPH_GPU_FIELD(Shadow, element_corner_radii, 160);
ZEPH_GPU_FIELD(Shadow, inset, 176);
ZEPH_GPU_FIELD(Shadow, corner_smoothing, 180);

ZEPH_GPU_LAYOUT(Quad, 248);
ZEPH_GPU_FIELD(Quad, order, 0);
ZEPH_GPU_FIELD(Quad, border_style, 4);
ZEPH_GPU_FIELD(Quad, border_dashed_length, 8);
ZEPH_GPU_FIELD(Quad, border_dashed_gap, 12);
ZEPH_GPU_FIELD(Quad, bounds, 16);
ZEPH_GPU_FIELD(Quad, content_mask, 32);
ZEPH_GPU_FIELD(Quad, background, 64);
ZEPH_GPU_FIELD(Quad, border_color, 136);
ZEPH_GPU_FIELD(Quad, corner_radii, 208);
ZEPH_GPU_FIELD(Quad, border_widths, 224);
ZEPH_GPU_FIELD(Quad, corner_smoothing, 240);
ZEPH_GPU_FIELD(Quad, padding, 244);

ZEPH_GPU_LAYOUT(Underline, 80);
ZEPH_GPU_FIELD(Underline, order, 0);
ZEPH_GPU_FIELD(Underline, padding, 4);
ZEPH_GPU_FIELD(Underline, bounds, 8);
ZEPH_GPU_FIELD(Underline, content_mask, 24);
ZEPH_GPU_FIELD(Underline, color, 56);
ZEPH_GPU_FIELD(Underline, thickness, 72);
ZEPH_GPU_FIELD(Underline, wavy, 76);

ZEPH_GPU_LAYOUT(MonochromeSprite, 128);
ZEPH_GPU_FIELD(MonochromeSprite, order, 0);
ZEPH_GPU_FIELD(MonochromeSprite, padding, 4);
ZEPH_GPU_FIELD(MonochromeSprite, bounds, 8);
ZEPH_GPU_FIELD(MonochromeSprite, content_mask, 24);
ZEPH_GPU_FIELD(MonochromeSprite, color, 56);
ZEPH_GPU_FIELD(MonochromeSprite, tile, 72);
ZEPH_GPU_FIELD(MonochromeSprite, transformation, 104);

ZEPH_GPU_LAYOUT(SubpixelSprite, 128);
ZEPH_GPU_FIELD(SubpixelSprite, order, 0);
ZEPH_GPU_FIELD(SubpixelSprite, padding, 4);
ZEPH_GPU_FIELD(SubpixelSprite, bounds, 8);
ZEPH_GPU_FIELD(SubpixelSprite, content_mask, 24);
ZEPH_GPU_FIELD(SubpixelSprite, color, 56);
ZEPH_GPU_FIELD(SubpixelSprite, tile, 72);
ZEPH_GPU_FIELD(SubpixelSprite, transformation, 104);

ZEPH_GPU_LAYOUT(PolychromeSprite, 112);
ZEPH_GPU_FIELD(PolychromeSprite, order, 0);
ZEPH_GPU_FIELD(PolychromeSprite, grayscale, 4);
ZEPH_GPU_FIELD(PolychromeSprite, opacity, 8);
ZEPH_GPU_FIELD(PolychromeSprite, corner_smoothing, 12);
ZEPH_GPU_FIELD(PolychromeSprite, bounds, 16);
ZEPH_GPU_FIELD(PolychromeSprite, content_mask, 32);
ZEPH_GPU_FIELD(PolychromeSprite, corner_radii, 64);
ZEPH_GPU_FIELD(PolychromeSprite, tile, 80);

ZEPH_GPU_LAYOUT(PathVertex, 48);
ZEPH_GPU_FIELD(PathVertex, xy_position, 0);
ZEPH_GPU_FIELD(PathVertex, st_position, 8);
ZEPH_GPU_FIELD(PathVertex, content_mask, 16);

#undef ZEPH_GPU_FIELD
#undef ZEPH_GPU_LAYOUT

}  // namespace zeph::scene
