#pragma once

// Stand-ins the paint tests draw against: a platform text system whose
// glyph pictures a test scripts (and whose rasterizations it counts), and a
// native window whose background and blending answers a test sets.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zeph/platform.hpp"
#include "zeph/scene/atlas.hpp"
#include "zeph/svg/svg_renderer.hpp"

namespace zeph::testing {

class ScriptedGlyphTextSystem : public platform::PlatformTextSystem {
 public:
  // The picture every rasterization returns, else the error.
  std::optional<text_system::GlyphRaster> raster = text_system::GlyphRaster{};
  std::optional<text_system::TextError> error;
  std::uint8_t font_answer = 0;
  std::vector<text_system::GlyphRasterParams> rasterized;

  std::expected<void, TextError> register_fonts(std::vector<text_system::FontData>) override { return {}; }
  std::vector<std::string> font_family_names() override { return {}; }
  std::uint64_t font_generation() override { return 0; }
  std::expected<FontId, TextError> resolve_font(const text_system::FontDescriptor&) override { return FontId{1}; }
  text_system::FontMetrics font_metrics(FontId) override { return {}; }
  std::expected<geometry::Bounds<float>, TextError> glyph_bounds(FontId, GlyphId) override { return {}; }
  std::expected<geometry::Size<float>, TextError> glyph_advance(FontId, GlyphId) override { return {}; }
  std::optional<GlyphId> glyph_for_char(FontId, char32_t) override { return std::nullopt; }
  std::expected<text_system::GlyphRaster, TextError> rasterize_glyph(
      const text_system::GlyphRasterParams& params) override {
    rasterized.push_back(params);
    if (error) return std::unexpected(*error);
    return *raster;
  }
  text_system::GlyphPaintKey glyph_paint_key(text_system::GlyphPaintRequest&) override { return {}; }
  text::LineRunLayout layout_document(const text::ValidatedDocument&) override { return {}; }
  text::PositionedTextLayout layout_inline_document(const text::ValidatedInlineDocument&) override { return {}; }
  std::uint8_t rendering_mode(FontId, float) override { return font_answer; }
};

struct PaintNativeWindow : platform::NativeWindow {
  platform::WindowBackgroundAppearance background = platform::WindowBackgroundAppearance::Opaque;
  bool dual_source_blending = true;
  std::shared_ptr<scene::SpriteAtlas> atlas;

  window::WindowId window_id() const override { return {}; }
  platform::Bounds bounds() const override { return {}; }
  platform::WindowBackgroundAppearance background_appearance() const override { return background; }
  bool supports_dual_source_blending() const override { return dual_source_blending; }
  std::shared_ptr<scene::SpriteAtlas> texture_atlas() override { return atlas; }
};

// An SVG renderer that counts its rasterizations: every asset is a full
// square of coverage, but for "missing.svg", which yields nothing.
struct CountingSvgRenderer : svg::SvgRenderer {
  std::vector<std::pair<std::string, scene::AtlasSize>> rendered;
  std::expected<std::optional<scene::AtlasPixels>, std::string> render(std::string_view path,
                                                                        scene::AtlasSize size) override {
    rendered.emplace_back(std::string(path), size);
    if (size.width == 0 || size.height == 0) return std::unexpected(std::string("can't render at a zero size"));
    if (path == "missing.svg") return std::optional<scene::AtlasPixels>();
    return scene::AtlasPixels{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size.width) * size.height, 255)};
  }
};

}  // namespace zeph::testing
