#pragma once

// Real shaping for the text elements' tests: the engine text system over
// pinned system faces (DejaVu Sans as the default family), behind a
// platform text system that counts the documents it lays out, and an
// application and window that use it.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_platform.hpp"
#include "zeph/app.hpp"
#include "zeph/layout/layout_engine.hpp"
#include "zeph/text/engine_text_system.hpp"
#include "zeph/text_system.hpp"

namespace zeph::testing {

inline const std::filesystem::path kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Forwards to the engine and counts every layout of a document.
class CountingTextSystem : public platform::PlatformTextSystem {
 public:
  explicit CountingTextSystem(std::shared_ptr<platform::PlatformTextSystem> inner) : inner_(std::move(inner)) {}
  std::atomic<int> documents{0};
  std::atomic<int> inline_documents{0};

  std::expected<void, text_system::TextError> register_fonts(std::vector<text_system::FontData> fonts) override {
    return inner_->register_fonts(std::move(fonts));
  }
  std::vector<std::string> font_family_names() override { return inner_->font_family_names(); }
  std::uint64_t font_generation() override { return inner_->font_generation(); }
  std::expected<text_system::FontId, text_system::TextError> resolve_font(
      const text_system::FontDescriptor& font) override {
    return inner_->resolve_font(font);
  }
  text_system::FontMetrics font_metrics(text_system::FontId font) override { return inner_->font_metrics(font); }
  std::expected<geometry::Bounds<float>, text_system::TextError> glyph_bounds(text_system::FontId font,
                                                                              text_system::GlyphId glyph) override {
    return inner_->glyph_bounds(font, glyph);
  }
  std::expected<geometry::Size<float>, text_system::TextError> glyph_advance(text_system::FontId font,
                                                                             text_system::GlyphId glyph) override {
    return inner_->glyph_advance(font, glyph);
  }
  std::optional<text_system::GlyphId> glyph_for_char(text_system::FontId font, char32_t character) override {
    return inner_->glyph_for_char(font, character);
  }
  std::expected<text_system::GlyphRaster, text_system::TextError> rasterize_glyph(
      const text_system::GlyphRasterParams& params) override {
    return inner_->rasterize_glyph(params);
  }
  text_system::GlyphPaintKey glyph_paint_key(text_system::GlyphPaintRequest& request) override {
    return inner_->glyph_paint_key(request);
  }
  text::LineRunLayout layout_document(const text::ValidatedDocument& document) override {
    ++documents;
    return inner_->layout_document(document);
  }
  text::PositionedTextLayout layout_inline_document(const text::ValidatedInlineDocument& document) override {
    ++inline_documents;
    return inner_->layout_inline_document(document);
  }
  std::uint8_t rendering_mode(text_system::FontId font, float font_size) override {
    return inner_->rendering_mode(font, font_size);
  }

 private:
  std::shared_ptr<platform::PlatformTextSystem> inner_;
};

inline std::shared_ptr<CountingTextSystem> counting_text_system() {
  auto engine = std::make_shared<text::EngineTextSystem>(true, "DejaVu Sans");
  engine->with_fallbacks(text::linux_fallback_families());
  std::ifstream in(kDejaVuSans, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) throw std::runtime_error("missing test font " + kDejaVuSans.string());
  std::vector<text_system::FontData> fonts;
  fonts.push_back(text_system::FontData::owned(std::move(bytes)));
  if (auto registered = engine->register_fonts(std::move(fonts)); !registered) {
    throw std::runtime_error(registered.error().full_text());
  }
  return std::make_shared<CountingTextSystem>(std::move(engine));
}

// A run of the pinned family.
inline text::DocumentRun dejavu_run(std::uint64_t length, float weight = 400.0f) {
  text::DocumentRun run;
  run.length = length;
  run.shaping.font.family = "DejaVu Sans";
  run.shaping.font.weight = weight;
  return run;
}

// A measure host with settable direction bytes.
struct FakeMeasureHost : layout::MeasureHost {
  FakeMeasureHost(window::Window& w, app::App& a) : window_(w), app_(a) {}
  std::uint8_t direction = layout::kNoDirection;
  std::uint8_t bidi = 0;
  std::uint8_t& layout_direction() override { return direction; }
  std::uint8_t& unicode_bidi() override { return bidi; }
  window::Window& window() override { return window_; }
  app::App& app() override { return app_; }

 private:
  window::Window& window_;
  app::App& app_;
};

// An application whose platform shapes with the counting engine.
struct TextFixture : ::testing::Test {
  std::shared_ptr<TestPlatform> platform = [] {
    auto made = std::make_shared<TestPlatform>();
    made->text = counting_text_system();
    return made;
  }();
  std::shared_ptr<CountingTextSystem> counting = std::static_pointer_cast<CountingTextSystem>(platform->text);
  std::shared_ptr<app::AppCell> cell = app::App::create(platform);

  std::shared_ptr<text_system::TextSystem> text_system() {
    return cell->update([](app::App& app) { return app.text_system(); });
  }
};

}  // namespace zeph::testing
