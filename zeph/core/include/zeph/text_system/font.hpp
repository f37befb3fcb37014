#pragma once

// The records every text system speaks: the font request, the metrics
// record, the glyph paint request and raster, font data handed to
// registration, and the one error type of the text entries.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zeph/geometry.hpp"
#include "zeph/text_system/glyph.hpp"

namespace zeph::text_system {

// An OpenType feature setting such as `liga` = 0.
struct FontFeature {
  std::uint32_t tag = 0;
  std::uint32_t value = 0;
  friend bool operator==(const FontFeature&, const FontFeature&) = default;
};

// Builds a four-byte OpenType tag from its text ("wght", "liga").
constexpr std::uint32_t make_tag(const char (&text)[5]) {
  return (std::uint32_t(std::uint8_t(text[0])) << 24) | (std::uint32_t(std::uint8_t(text[1])) << 16) |
         (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3]));
}

enum class FontStyle : std::uint8_t { Normal = 0, Italic = 1, Oblique = 2 };

// The font a caller asks for. Floats compare and hash by their bit patterns,
// so a description is always equal to itself as a cache key.
struct FontDescriptor {
  // ".SystemUIFont" stands for the text system's default family.
  std::string family;
  std::vector<FontFeature> features;
  // Tried after `family`, before the text system's own fallbacks.
  std::optional<std::vector<std::string>> fallbacks;
  // CSS weight: 400 normal, 700 bold.
  float weight = 400.0f;
  // Stretch in percent: 100 normal.
  float width = 100.0f;
  FontStyle style = FontStyle::Normal;

  friend bool operator==(const FontDescriptor& a, const FontDescriptor& b);
};

std::size_t hash_value(const FontDescriptor& font);

inline constexpr const char* kSystemUiFamily = ".SystemUIFont";

// One design-space setting of a variable face.
struct FontVariation {
  std::uint32_t tag = 0;
  float value = 0.0f;
  friend bool operator==(const FontVariation&, const FontVariation&) = default;
};

// A font's metrics in font units. Descent is a positive distance below the
// baseline. The seven float metrics keep this order; the last is the
// x-height.
struct FontMetrics {
  std::uint32_t units_per_em = 0;
  float ascent = 0.0f;
  float descent = 0.0f;
  float line_gap = 0.0f;
  float underline_position = 0.0f;
  float underline_thickness = 0.0f;
  float cap_height = 0.0f;
  float x_height = 0.0f;
  geometry::Bounds<float> bounding_box;
  friend bool operator==(const FontMetrics&, const FontMetrics&) = default;
};

// What the window code hands in to learn a glyph's paint key. The colour is
// already clamped to 0..1 by the caller; `color_glyph` is written by the
// text system for kind 2.
struct GlyphPaintRequest {
  float color[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  FontId font;
  GlyphId glyph;
  std::uint8_t raster_kind = 0;
  std::uint8_t color_glyph = 0;
};

// A glyph picture in device pixels, top row first. One byte per pixel for
// kind 0, RGBA for kinds 1 and 2 (kind 2 in straight alpha). `top` is
// measured downward from the glyph origin.
struct GlyphRaster {
  std::vector<std::uint8_t> pixels;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bounds_width = 0;
  std::int32_t bounds_height = 0;
  GlyphRasterKind kind = GlyphRasterKind::Monochrome;
};

// The bytes of one font file (a collection may hold several faces). Either
// owned by the record or borrowed from storage that lives as long as the
// program (embedded faces).
class FontData {
 public:
  static FontData owned(std::vector<std::uint8_t> bytes);
  static FontData borrowed_static(std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  // Keeps the bytes alive for as long as the returned handle is held.
  const std::shared_ptr<const void>& keeper() const { return keeper_; }

 private:
  std::shared_ptr<const void> keeper_;
  std::span<const std::uint8_t> bytes_;
};

enum class TextErrorKind : std::uint8_t {
  // Registration: a buffer held no face the text system can read.
  UnsupportedFontData,
  // No family of the request (nor a fallback) exists.
  UnresolvedFont,
  // A FontId this text system never issued.
  MissingFontId,
  // The stored face's bytes could not be read.
  UnreadableFace,
  // A face could not be interned as the shaper used it.
  Interning,
  // The rasterizer failed for the glyph.
  Rasterization,
  // The font has no glyph for the character.
  GlyphNotFound,
  // The paragraph engine could not lay the text out.
  Layout,
};

// An error of a text entry: a fixed English text, and the lower-level error
// that caused it when there is one.
struct TextError {
  TextErrorKind kind = TextErrorKind::UnsupportedFontData;
  std::string message;
  std::string cause;

  // The message, then ": " and the cause when there is one.
  std::string full_text() const;
};

}  // namespace zeph::text_system

template <>
struct std::hash<zeph::text_system::FontDescriptor> {
  std::size_t operator()(const zeph::text_system::FontDescriptor& font) const {
    return zeph::text_system::hash_value(font);
  }
};
