#pragma once

// The application's text system: the platform's text system behind two
// caches that text layout and painting hit on every frame, font
// description -> FontId and FontId -> metrics. Every metric getter scales
// the cached record (value × font size ÷ units per em) without calling the
// platform again. Shared by every thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "zeph/geometry.hpp"
#include "zeph/platform/text_system.hpp"
#include "zeph/text_system/font.hpp"
#include "zeph/text_system/glyph.hpp"
#include "zeph/text_system/shaped_text.hpp"
#include "zeph/upgradable_lock.hpp"

namespace zeph::text_system {

class TextSystem {
 public:
  explicit TextSystem(std::shared_ptr<platform::PlatformTextSystem> platform_text_system);

  const std::shared_ptr<platform::PlatformTextSystem>& platform_text_system() const { return platform_; }

  // The platform's id for the font, resolved once per description. A failed
  // resolution stops the program, then and on every later call with the
  // same description (the failure stays cached).
  FontId resolve_font(const FontDescriptor& font);
  // Registers the font files and forgets every cached resolution, failed
  // ones included, whatever the platform answered.
  std::expected<void, TextError> add_fonts(std::vector<FontData> fonts);

  std::uint32_t units_per_em(FontId font);
  // The font's box scaled to `font_size` pixels.
  geometry::Bounds<float> bounding_box(FontId font, float font_size);
  float ascent(FontId font, float font_size);
  // Positive pixels below the baseline.
  float descent(FontId font, float font_size);
  // The x-height in pixels.
  float scaled_metric(FontId font, float font_size);
  // The character's advance in pixels, or "glyph not found for character
  // '{}'" when the font lacks it.
  std::expected<geometry::Size<float>, TextError> advance(FontId font, float font_size, char32_t character);

  // The façade: one operation per need, each over a document that the
  // façade validates first (see document_validation.hpp).

  // A text element's text: wrapped at the wrap width, at most `line_clamp`
  // lines, aligned. Never fails.
  ShapedText shape_text(std::string text, std::vector<TextRun> runs, const ShapeTextParameters& parameters,
                        float font_size);
  // The text as one line (forced breaks aside).
  ShapedLine layout_line(std::string text, float font_size, std::vector<TextRun> runs);
  // The text broken between words at the wrap width; absent when the size
  // or the width cannot be laid out (not finite, or negative).
  std::optional<WrappedLines> wrap_text_lines(std::string text, float font_size, std::vector<TextRun> runs,
                                              std::optional<float> wrap_width);

 private:
  FontMetrics metrics(FontId font);

  std::shared_ptr<platform::PlatformTextSystem> platform_;
  std::shared_mutex font_ids_lock_;
  std::unordered_map<FontDescriptor, std::variant<FontId, std::string>> font_ids_;
  UpgradableSharedMutex metrics_lock_;
  std::unordered_map<FontId, FontMetrics> metrics_;
};

// An inline content's paragraph: text, runs, inline boxes, direction spans
// and extra ranges, laid out with each line placed.
std::shared_ptr<const text::PositionedTextLayout> shape_inline_text(TextSystem& text_system,
                                                                    text::ValidatedInlineDocument input);

}  // namespace zeph::text_system
