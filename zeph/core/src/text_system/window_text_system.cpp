#include "zeph/text_system/window_text_system.hpp"

#include "zeph/platform/text_system.hpp"
#include "zeph/text_system.hpp"

namespace zeph::text_system {

WindowTextSystem::WindowTextSystem() : line_layouts_(std::make_shared<LineLayoutCache>(nullptr)) {}

WindowTextSystem::WindowTextSystem(std::shared_ptr<TextSystem> text_system)
    : text_system_(std::move(text_system)),
      line_layouts_(std::make_shared<LineLayoutCache>(text_system_ ? text_system_->platform_text_system() : nullptr)) {}

std::expected<GlyphRaster, TextError> WindowTextSystem::rasterize_glyph(const GlyphRasterParams& params) const {
  if (!text_system_ || !text_system_->platform_text_system()) {
    return std::unexpected(TextError{TextErrorKind::Rasterization, "the window has no text system", {}});
  }
  return text_system_->platform_text_system()->rasterize_glyph(params);
}

std::uint8_t WindowTextSystem::rendering_mode(FontId font, float font_size) const {
  if (!text_system_ || !text_system_->platform_text_system()) return 0;
  return text_system_->platform_text_system()->rendering_mode(font, font_size);
}

LineLayoutIndex WindowTextSystem::layout_index() const { return line_layouts_->position(); }

void WindowTextSystem::reuse_layouts(const LineLayoutIndex& start, const LineLayoutIndex& end) {
  line_layouts_->carry_over_layouts(start, end);
}

void WindowTextSystem::finish_frame() { line_layouts_->end_frame(); }

}  // namespace zeph::text_system
