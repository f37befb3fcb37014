#pragma once

// Laid-out text painted into a window's scene. Each text is painted twice:
// the background pass (false) fills the runs' backgrounds, the foreground
// pass (true) draws decorations and glyphs. A glyph that fails to paint is
// logged (a few times per process) and skipped; painting goes on and
// reports success.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "zeph/geometry.hpp"
#include "zeph/text/line_run_layout.hpp"
#include "zeph/text_system/font.hpp"

namespace zeph::window {
class Window;
}

namespace zeph::text_system {
class TextSystem;
}

namespace zeph::text_system::line {

// 0 start (left, or right for a right-to-left line), 1 end, 2 left,
// 3 centre, 4 right.
enum class LineAlignment : std::uint8_t { Start = 0, End = 1, Left = 2, Center = 3, Right = 4 };

// The runs `span` selects, on one line whose runs are measured from
// `origin_x`.
void paint_visual_line(const text::LineRunLayout& layout, const text::VisualLineSpan& span, bool pass,
                       TextSystem& text_system, window::Window& window, float origin_x, float line_top,
                       float line_height, float baseline_y);

// Every span, `line_height` apart from `origin`, aligned inside the
// alignment width (each line's own width without one), in one layer.
std::expected<void, TextError> paint_aligned_lines(const text::LineRunLayout& layout, LineAlignment alignment,
                                                   std::optional<float> alignment_width,
                                                   std::span<const text::VisualLineSpan> spans, bool pass,
                                                   geometry::Point<float> origin, float line_height,
                                                   window::Window& window, TextSystem& text_system);

// Line i at placement i, the origin snapped to the device pixel grid, in
// one layer.
std::expected<void, TextError> paint_positioned_lines(const text::PositionedTextLayout& layout, bool pass,
                                                      window::Window& window, TextSystem& text_system,
                                                      geometry::Point<float> origin);

}  // namespace zeph::text_system::line
