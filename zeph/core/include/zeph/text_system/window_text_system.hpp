#pragma once

// A window's own text system: the frame's line layouts are counted here so
// that the frame marks can say where a view's text output starts and ends.
// The line layout cache itself comes later behind these same operations;
// until then the positions are plain counters.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <shared_mutex>

#include "zeph/text_system/font.hpp"
#include "zeph/text_system/glyph.hpp"

namespace zeph::text_system {

class TextSystem;

// The positions of the frame's three line-layout lists (lines, wrapped
// lines, layouts of single runs), in this order.
using LineLayoutIndex = std::array<std::size_t, 3>;

class WindowTextSystem {
 public:
  WindowTextSystem() = default;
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

  // The current positions, read under the read lock.
  LineLayoutIndex layout_index() const;
  // Carries the line layouts between two positions of the previous frame
  // into the current one.
  void reuse_layouts(const LineLayoutIndex& start, const LineLayoutIndex& end);
  // The frame is done: its positions start again from zero.
  void finish_frame();
  // Counts one laid-out entry of list `which` (0 to 2).
  void record_layout(std::size_t which);
  std::uint64_t frames_finished() const;

 private:
  std::shared_ptr<TextSystem> text_system_;
  mutable std::shared_mutex lock_;
  LineLayoutIndex current_{};
  std::uint64_t frames_finished_ = 0;
};

}  // namespace zeph::text_system
