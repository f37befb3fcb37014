#pragma once

// Laid-out text as painting consumes it: glyph runs in visual order cut into
// visual lines, with the laid-out text that answers hit testing, caret and
// selection queries for the same text. Immutable once built and shared.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "zeph/geometry.hpp"
#include "zeph/text/document.hpp"
#include "zeph/text/laid_out_text.hpp"
#include "zeph/text_system/glyph.hpp"

namespace zeph::text {

struct PositionedGlyph {
  text_system::GlyphId glyph;
  // x from the visual line's origin, y from the baseline (downward).
  float x = 0.0f;
  float y = 0.0f;
  // A colour glyph, painted as a polychrome sprite.
  bool is_emoji = false;
  friend bool operator==(const PositionedGlyph&, const PositionedGlyph&) = default;
};

// One run of glyphs that share font, size and paint style.
struct GlyphRunFragment {
  // The document's run this one was cut from.
  std::uint64_t source_run = 0;
  RunPaint paint;
  // Pixels below the baseline; the painter's defaults apply when absent.
  std::optional<float> underline_offset;
  std::optional<float> strikethrough_offset;
  std::shared_ptr<const std::vector<PositionedGlyph>> glyphs;
  text_system::FontId font;
  float font_size = 0.0f;
  // From the visual line's origin.
  float x_start = 0.0f;
  float x_end = 0.0f;
};

// How the runs are cut into lines.
struct VisualLineSpan {
  // The line's source text.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  // Runs [first_run, last_run).
  std::uint64_t first_run = 0;
  std::uint64_t last_run = 0;
  // What alignment measures (without hanging white space).
  float width = 0.0f;
  // Added to the line's aligned x to give the origin the runs' x values are
  // measured from.
  float x_offset = 0.0f;
  bool rtl = false;
  friend bool operator==(const VisualLineSpan&, const VisualLineSpan&) = default;
};

struct LineRunLayout {
  std::vector<GlyphRunFragment> runs;
  std::shared_ptr<const LaidOutText> laid_out;
  std::vector<VisualLineSpan> lines;
  // The largest over the runs; descent positive downward.
  float ascent = 0.0f;
  float descent = 0.0f;
};

struct PlacedInlineBox {
  std::uint64_t id = 0;
  // Top-left corner from the text's origin.
  geometry::Point<float> origin;
  geometry::Size<float> size;
  friend bool operator==(const PlacedInlineBox&, const PlacedInlineBox&) = default;
};

struct PositionedTextLayout {
  // One placement per visual line of `runs`.
  std::vector<InlineVisualLine> lines;
  std::shared_ptr<const LineRunLayout> runs;
  geometry::Size<float> size;
  // The horizontal offset the alignment gives the lines (the anchor).
  float x_offset = 0.0f;
  std::vector<PlacedInlineBox> inline_boxes;
  // The request's extra ranges, in its offsets.
  std::vector<ExtraRange> extra_ranges;
};

}  // namespace zeph::text
