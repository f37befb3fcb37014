#pragma once

// What elements ask the window's paint operations to draw, in logical
// pixels; the window turns each into scene primitives in device pixels.

#include <expected>
#include <optional>

#include "zeph/scene/atlas.hpp"
#include "zeph/scene/records.hpp"

namespace zeph::text_system {
class WindowTextSystem;
}
namespace zeph::image {
class RenderImage;
}
namespace zeph::svg {
class SvgRenderer;
}

namespace zeph::window {

struct QuadSpec {
  scene::BorderStyle border_style = scene::BorderStyle::Solid;
  scene::Background background;
  scene::Background border_color;
  scene::Bounds bounds;
  scene::Corners corner_radii;
  float corner_smoothing = 0.0f;  // clamped to 0..1
  scene::Edges border_widths;
  float border_dashed_length = 0.0f;
  float border_dashed_gap = 0.0f;
};

// A line under text; no colour is opaque black. Hues are in degrees.
struct UnderlineSpec {
  std::optional<scene::Hsla> color;
  float thickness = 1;
  bool wavy = false;
};
struct StrikethroughSpec {
  std::optional<scene::Hsla> color;
  float thickness = 1;
};

// A fill that shows nothing: both stops of a gradient, else the solid
// colour, with an alpha of exactly 0 (a NaN alpha counts as visible).
bool is_invisible_fill(const scene::Background& background);

// What the atlas calls for a glyph it holds no tile of: the text system's
// picture, checked (a blank picture has no size and no pixels, a size is
// never negative) before the atlas stores it.
std::expected<scene::RasterizedGlyph, scene::AtlasError> rasterize_glyph_for_atlas(
    const text_system::WindowTextSystem& text_system, const text_system::GlyphRasterParams& params);

// What the atlas calls for an image tile it lacks: the frame's own pixels at
// level 0, else the frame halved `level` times. A frame index past the
// image's frames stops the program.
scene::AtlasPixels image_frame_for_level(const image::RenderImage& image, std::uint32_t frame_index,
                                         std::uint8_t level);
// The halvings an image frame of `frame_size` pixels gets when painted at
// `device_size`: 0 unless the frame is at least twice as large along the
// tighter axis.
std::uint8_t image_level_of_detail(scene::AtlasSize frame_size, scene::Size device_size);

// What the atlas calls for an SVG tile it lacks: the renderer's pixels, or
// nothing when the asset has none; a zero size is refused.
std::expected<std::optional<scene::AtlasPixels>, scene::AtlasError> rasterize_svg_for_atlas(
    svg::SvgRenderer& renderer, const std::string& path, scene::AtlasSize size);

}  // namespace zeph::window
