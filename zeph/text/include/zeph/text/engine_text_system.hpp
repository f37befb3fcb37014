#pragma once

// The framework's text system on Linux: a font collection of the system's
// faces (through fontconfig) and registered ones, the store of faces handed
// out as FontIds, the glyph rasterizer, and the caches in front of them.
// Shared by every window and thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zeph/platform/text_system.hpp"
#include "zeph/text/glyph_rasterizer.hpp"
#include "zeph/text_system/font.hpp"

namespace zeph::text {

namespace engine {
struct StateAccess;
}

// A face to intern as the shaper used it: its font data, its normalised
// coordinates (2.14, possibly fewer than the face has axes), the
// design-space settings it was made from, and its synthesis.
struct FaceInstance {
  text_system::FontData data;
  std::uint64_t data_identity = 0;
  std::uint32_t face_index = 0;
  std::vector<std::int16_t> coordinates;
  std::vector<text_system::FontVariation> variations;
  bool embolden = false;
  std::optional<float> skew;
};

// The families appended to every font query on Linux, in order.
std::vector<std::string> linux_fallback_families();

class EngineTextSystem final : public platform::PlatformTextSystem {
 public:
  // With `exclude_system_fonts` the collection holds registered faces only.
  EngineTextSystem(bool exclude_system_fonts, std::string default_family);
  ~EngineTextSystem() override;
  EngineTextSystem(const EngineTextSystem&) = delete;
  EngineTextSystem& operator=(const EngineTextSystem&) = delete;

  // Replaces the families appended to every query.
  EngineTextSystem& with_fallbacks(std::vector<std::string> families);
  // Replaces the built-in rasterizer (tests, other scalers).
  EngineTextSystem& with_rasterizer(std::unique_ptr<GlyphRasterizer> rasterizer);

  std::expected<void, TextError> register_fonts(std::vector<text_system::FontData> fonts) override;
  std::vector<std::string> font_family_names() override;
  std::uint64_t font_generation() override;
  std::expected<FontId, TextError> resolve_font(const text_system::FontDescriptor& font) override;
  text_system::FontMetrics font_metrics(FontId font) override;
  std::expected<geometry::Bounds<float>, TextError> glyph_bounds(FontId font, GlyphId glyph) override;
  std::expected<geometry::Size<float>, TextError> glyph_advance(FontId font, GlyphId glyph) override;
  std::optional<GlyphId> glyph_for_char(FontId font, char32_t character) override;
  std::expected<text_system::GlyphRaster, TextError> rasterize_glyph(const text_system::GlyphRasterParams& params) override;
  text_system::GlyphPaintKey glyph_paint_key(text_system::GlyphPaintRequest& request) override;
  text::LineRunLayout layout_document(const ValidatedDocument& document) override;
  text::PositionedTextLayout layout_inline_document(const ValidatedInlineDocument& document) override;
  std::uint8_t rendering_mode(FontId font, float font_size) override;

  // Interns a face as the shaper used it (the store's write lock).
  std::expected<FontId, TextError> intern(const FaceInstance& face);
  // The face behind an id, as interned.
  std::optional<FaceInstance> face_of(FontId font);

  // How many entries the shaping and paragraph caches hold (for tests of
  // what registration empties).
  std::size_t shaping_cache_size();
  std::size_t paragraph_cache_size();

  // How often text was shaped and broken into lines since construction:
  // the work the two layout caches exist to save.
  struct LayoutWork {
    std::uint64_t shapings = 0;
    std::uint64_t line_breaks = 0;
  };
  LayoutWork layout_work() const;

  struct State;

 private:
  friend struct engine::StateAccess;
  std::unique_ptr<State> state_;
};

}  // namespace zeph::text
