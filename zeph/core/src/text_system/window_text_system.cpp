#include "zeph/text_system/window_text_system.hpp"

#include <mutex>

#include "zeph/platform/text_system.hpp"
#include "zeph/text_system.hpp"

namespace zeph::text_system {

WindowTextSystem::WindowTextSystem(std::shared_ptr<TextSystem> text_system) : text_system_(std::move(text_system)) {}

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

LineLayoutIndex WindowTextSystem::layout_index() const {
  std::shared_lock read(lock_);
  return current_;
}

void WindowTextSystem::reuse_layouts(const LineLayoutIndex& start, const LineLayoutIndex& end) {
  std::unique_lock write(lock_);
  for (std::size_t i = 0; i < current_.size(); ++i) {
    if (end[i] > start[i]) current_[i] += end[i] - start[i];
  }
}

void WindowTextSystem::finish_frame() {
  std::unique_lock write(lock_);
  current_ = {};
  ++frames_finished_;
}

void WindowTextSystem::record_layout(std::size_t which) {
  std::unique_lock write(lock_);
  ++current_.at(which);
}

std::uint64_t WindowTextSystem::frames_finished() const {
  std::shared_lock read(lock_);
  return frames_finished_;
}

}  // namespace zeph::text_system
