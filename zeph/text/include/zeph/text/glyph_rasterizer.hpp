#pragma once

// The rasterizer the engine text system draws glyphs with: pluggable, used
// under the text system's rasterizer mutex, so one glyph at a time.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "zeph/text_system/font.hpp"
#include "zeph/text_system/glyph.hpp"

namespace zeph::text {

// Colour glyph formats: 0 layered colour outlines (COLR version 0), 1 paint
// graphs (COLR version 1), 2 colour bitmaps (CBDT), 3 Apple-style bitmaps
// (sbix), 4 SVG documents.
enum class ColorFormat : std::uint8_t { ColrV0 = 0, ColrV1 = 1, Cbdt = 2, Sbix = 3, Svg = 4 };

// A stored face as the rasterizer receives it.
struct RasterFace {
  text_system::FontId font;
  text_system::FontData data;
  std::uint64_t data_identity = 0;
  std::uint32_t face_index = 0;
  std::vector<std::int16_t> coordinates;
  std::vector<text_system::FontVariation> variations;
  bool embolden = false;
  std::optional<float> skew;
  bool is_color_font = false;
};

class GlyphRasterizer {
 public:
  virtual ~GlyphRasterizer() = default;
  /* 1 */ virtual bool supports_color_format(ColorFormat format) const = 0;
  /* 2 */ virtual text_system::GlyphPaintKey paint_key(const text_system::GlyphPaintRequest& request) const = 0;
  /* 3 */ virtual std::expected<text_system::GlyphRaster, text_system::TextError> rasterize(
      const RasterFace& face, const text_system::GlyphRasterParams& params) = 0;
  /* 4 */ virtual bool is_available() const = 0;
};

// The built-in rasterizer: outlines, bitmap strikes and colour glyphs
// (formats 0, 2 and 3) with quarter-pixel positions, synthetic emboldening
// and skew.
std::unique_ptr<GlyphRasterizer> make_builtin_rasterizer();

}  // namespace zeph::text
