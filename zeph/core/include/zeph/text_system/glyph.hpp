#pragma once

// The value records that name one glyph picture: which face, which glyph,
// at which size and subpixel position, painted how. The text system builds
// them, the window code copies the paint key unchanged into the raster
// parameters, and the sprite atlas keys tiles by them, so two requests with
// equal records share one raster.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace zeph::text_system {

// A face handed out by the text system: the index of its stored face with
// the most significant bit set.
struct FontId {
  std::uint64_t value = 0;
  friend bool operator==(FontId, FontId) = default;
  friend auto operator<=>(FontId, FontId) = default;
};

// A glyph index within a face. Ids above 65535 cannot be rasterized.
struct GlyphId {
  std::uint32_t value = 0;
  friend bool operator==(GlyphId, GlyphId) = default;
  friend auto operator<=>(GlyphId, GlyphId) = default;
};

// How a glyph is rasterized; the numbers are the raster kind byte.
enum class GlyphRasterKind : std::uint8_t { Monochrome = 0, Subpixel = 1, Polychrome = 2 };

// Seven bytes, copied as they stand into the raster parameters and the
// atlas key.
struct GlyphPaintKey {
  // 1 when the glyph has colour data in a supported colour format (kind 2 only).
  std::uint8_t color_glyph = 0;
  // The raster kind: 0 monochrome, 1 subpixel, 2 polychrome.
  std::uint8_t raster_kind = 0;
  // 2 when `color` carries a colour (kind 2), else 0.
  std::uint8_t paint_style = 0;
  // Red, green, blue, alpha (kind 2 only; zero otherwise).
  std::uint8_t color[4] = {0, 0, 0, 0};

  friend bool operator==(const GlyphPaintKey&, const GlyphPaintKey&) = default;
};
static_assert(sizeof(GlyphPaintKey) == 7);

// What rasterizing a glyph receives. Floats compare by their bit patterns,
// so equal records always hash alike (a NaN size equals itself, and -0 and
// +0 are two keys).
struct GlyphRasterParams {
  FontId font;
  GlyphId glyph;
  // Logical pixels.
  float font_size = 0.0f;
  // Device pixels per logical pixel.
  float scale_factor = 1.0f;
  // 0..3: horizontal position in quarters of a device pixel.
  std::uint8_t subpixel_variant_x = 0;
  // Always 0 from the window code.
  std::uint8_t subpixel_variant_y = 0;
  GlyphPaintKey paint_key;

  GlyphRasterKind raster_kind() const { return static_cast<GlyphRasterKind>(paint_key.raster_kind); }
  friend bool operator==(const GlyphRasterParams& a, const GlyphRasterParams& b);
};

std::size_t hash_value(const GlyphRasterParams& params);

}  // namespace zeph::text_system

template <>
struct std::hash<zeph::text_system::GlyphRasterParams> {
  std::size_t operator()(const zeph::text_system::GlyphRasterParams& params) const {
    return zeph::text_system::hash_value(params);
  }
};
template <>
struct std::hash<zeph::text_system::FontId> {
  std::size_t operator()(zeph::text_system::FontId id) const { return std::hash<std::uint64_t>{}(id.value); }
};
template <>
struct std::hash<zeph::text_system::GlyphId> {
  std::size_t operator()(zeph::text_system::GlyphId id) const { return std::hash<std::uint32_t>{}(id.value); }
};
