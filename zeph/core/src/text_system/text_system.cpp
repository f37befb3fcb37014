#include "zeph/text_system.hpp"

#include <mutex>

#include "foundation/panic.hpp"
#include "foundation/utf8.hpp"

namespace zeph::text_system {

TextSystem::TextSystem(std::shared_ptr<platform::PlatformTextSystem> platform_text_system)
    : platform_(std::move(platform_text_system)) {}

FontId TextSystem::resolve_font(const FontDescriptor& font) {
  const std::variant<FontId, std::string>* found = nullptr;
  std::variant<FontId, std::string> answer;
  {
    std::shared_lock read(font_ids_lock_);
    auto hit = font_ids_.find(font);
    if (hit != font_ids_.end()) answer = hit->second, found = &answer;
  }
  if (found == nullptr) {
    std::unique_lock write(font_ids_lock_);
    auto hit = font_ids_.find(font);
    if (hit == font_ids_.end()) {
      auto resolved = platform_->resolve_font(font);
      std::variant<FontId, std::string> stored;
      if (resolved) {
        stored = *resolved;
      } else {
        stored = resolved.error().full_text();
      }
      hit = font_ids_.emplace(font, std::move(stored)).first;
    }
    answer = hit->second;
  }
  if (const auto* id = std::get_if<FontId>(&answer)) return *id;
  foundation::fatal("failed to resolve font '" + font.family + "': " + std::get<std::string>(answer));
}

std::expected<void, TextError> TextSystem::add_fonts(std::vector<FontData> fonts) {
  std::unique_lock write(font_ids_lock_);
  auto result = platform_->register_fonts(std::move(fonts));
  // New faces may change what any description resolves to.
  font_ids_.clear();
  return result;
}

FontMetrics TextSystem::metrics(FontId font) {
  UpgradableReadGuard guard(metrics_lock_);
  auto hit = metrics_.find(font);
  if (hit != metrics_.end()) return hit->second;
  guard.upgrade();
  hit = metrics_.find(font);
  if (hit == metrics_.end()) hit = metrics_.emplace(font, platform_->font_metrics(font)).first;
  return hit->second;
}

namespace {
float scaled(float units, float font_size, std::uint32_t units_per_em) {
  return units * font_size / static_cast<float>(units_per_em);
}
}  // namespace

std::uint32_t TextSystem::units_per_em(FontId font) { return metrics(font).units_per_em; }

geometry::Bounds<float> TextSystem::bounding_box(FontId font, float font_size) {
  const FontMetrics m = metrics(font);
  const geometry::Bounds<float>& box = m.bounding_box;
  return {{scaled(box.origin.x, font_size, m.units_per_em), scaled(box.origin.y, font_size, m.units_per_em)},
          {scaled(box.size.width, font_size, m.units_per_em), scaled(box.size.height, font_size, m.units_per_em)}};
}

float TextSystem::ascent(FontId font, float font_size) {
  const FontMetrics m = metrics(font);
  return scaled(m.ascent, font_size, m.units_per_em);
}

float TextSystem::descent(FontId font, float font_size) {
  const FontMetrics m = metrics(font);
  return scaled(m.descent, font_size, m.units_per_em);
}

float TextSystem::scaled_metric(FontId font, float font_size) {
  const FontMetrics m = metrics(font);
  return scaled(m.x_height, font_size, m.units_per_em);
}

std::expected<geometry::Size<float>, TextError> TextSystem::advance(FontId font, float font_size, char32_t character) {
  auto glyph = platform_->glyph_for_char(font, character);
  if (!glyph) {
    std::string text;
    foundation::append_utf8(text, character);
    return std::unexpected(
        TextError{TextErrorKind::GlyphNotFound, "glyph not found for character '" + text + "'", {}});
  }
  auto size = platform_->glyph_advance(font, *glyph);
  if (!size) return std::unexpected(size.error());
  const std::uint32_t per_em = units_per_em(font);
  return geometry::Size<float>{scaled(size->width, font_size, per_em), scaled(size->height, font_size, per_em)};
}

}  // namespace zeph::text_system
