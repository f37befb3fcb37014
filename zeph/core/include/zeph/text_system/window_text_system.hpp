#pragma once

// A window's own text system: glyph pictures and the sub-pixel answer from
// the application's text system, and the window's own line layout cache, so
// that one window's frame never evicts another window's layouts. The frame
// marks record the cache's positions so that a reused view carries exactly
// its own layouts over.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "zeph/text_system/font.hpp"
#include "zeph/text_system/glyph.hpp"
#include "zeph/text_system/line_layout_cache.hpp"

namespace zeph::text_system {

class TextSystem;

// The positions of the frame's three line-layout lists.
using LineLayoutIndex = LayoutCachePosition;

class WindowTextSystem {
 public:
  // Without a text system the window can paint but not lay out text.
  WindowTextSystem();
  // Over the application's text system; glyph pictures and the sub-pixel
  // answer come from its platform text system.
  explicit WindowTextSystem(std::shared_ptr<TextSystem> text_system);

  // The glyph's picture (empty for a blank glyph) with its offset and kind;
  // the platform's error is passed on. Without a text system the answer is
  // an error, never a blank picture that would hide the glyph.
  std::expected<GlyphRaster, TextError> rasterize_glyph(const GlyphRasterParams& params) const;
  // 1 when the font wants sub-pixel rendering at this size; 0 without a
  // text system.
  std::uint8_t rendering_mode(FontId font, float font_size) const;

  const std::shared_ptr<TextSystem>& text_system() const { return text_system_; }
  LineLayoutCache& line_layouts() const { return *line_layouts_; }

  // The cache's current positions (`LineLayoutCache::position`).
  LineLayoutIndex layout_index() const;
  // `LineLayoutCache::carry_over_layouts`.
  void reuse_layouts(const LineLayoutIndex& start, const LineLayoutIndex& end);
  // `LineLayoutCache::end_frame`.
  void finish_frame();

 private:
  std::shared_ptr<TextSystem> text_system_;
  std::shared_ptr<LineLayoutCache> line_layouts_;
};

}  // namespace zeph::text_system
