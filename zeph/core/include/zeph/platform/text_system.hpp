#pragma once

// The platform's text system: the one interface through which the framework
// reaches fonts, glyph metrics and glyph pictures. The entries keep a fixed
// order (the numbers in the comments); the engine text system implements
// them and the application's `zeph::text_system::TextSystem` fronts them
// with its caches. Every entry may be called from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "zeph/geometry.hpp"
#include "zeph/text/document.hpp"
#include "zeph/text/line_run_layout.hpp"
#include "zeph/text_system/font.hpp"
#include "zeph/text_system/glyph.hpp"

namespace zeph::platform {

// The request type of the font-id cache is the text system's descriptor.
using FontDescription = text_system::FontDescriptor;

class PlatformTextSystem {
 public:
  using FontId = text_system::FontId;
  using GlyphId = text_system::GlyphId;
  using TextError = text_system::TextError;

  virtual ~PlatformTextSystem() = default;

  // Adds font files, all or none; raises the font generation on success.
  /* 1 */ virtual std::expected<void, TextError> register_fonts(std::vector<text_system::FontData> fonts) = 0;
  // Every family name known, sorted byte-wise, unique, with ".SystemUIFont".
  /* 2 */ virtual std::vector<std::string> font_family_names() = 0;
  /* 3 */ virtual std::uint64_t font_generation() = 0;
  /* 4 */ virtual std::expected<FontId, TextError> resolve_font(const text_system::FontDescriptor& font) = 0;
  // Kept for the shape of the interface; it does nothing.
  /* 5 */ virtual void noop() {}
  // Metrics in font units. An id this text system did not issue stops the
  // program.
  /* 6 */ virtual text_system::FontMetrics font_metrics(FontId font) = 0;
  /* 7 */ virtual std::expected<geometry::Bounds<float>, TextError> glyph_bounds(FontId font, GlyphId glyph) = 0;
  // The horizontal advance as the width of a size whose height is 0.
  /* 8 */ virtual std::expected<geometry::Size<float>, TextError> glyph_advance(FontId font, GlyphId glyph) = 0;
  /* 9 */ virtual std::optional<GlyphId> glyph_for_char(FontId font, char32_t character) = 0;
  /* 10 */ virtual std::expected<text_system::GlyphRaster, TextError> rasterize_glyph(
      const text_system::GlyphRasterParams& params) = 0;
  // Writes the request's colour-glyph byte for kind 2.
  /* 11 */ virtual text_system::GlyphPaintKey glyph_paint_key(text_system::GlyphPaintRequest& request) = 0;
  // A validated document's shaped runs and laid-out text. A layout failure
  // stops the program: the caller validated the document.
  /* 12 */ virtual text::LineRunLayout layout_document(const text::ValidatedDocument& document) = 0;
  /* 13 */ virtual text::PositionedTextLayout layout_inline_document(const text::ValidatedInlineDocument& document) = 0;
  // 1 means: draw text with subpixel antialiasing.
  /* 14 */ virtual std::uint8_t rendering_mode(FontId font, float font_size) = 0;
};

}  // namespace zeph::platform
