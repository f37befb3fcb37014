#pragma once

// One paragraph of a document laid out by the paragraph engine, through the
// paragraph and shaping caches of the text system.

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "zeph/text/engine_text_system.hpp"
#include "zeph/text/line_run_layout.hpp"

namespace zeph::text::document {

// A document run cut to one paragraph.
struct ParagraphRun {
  std::uint64_t length = 0;
  // The document's run it was cut from.
  std::uint64_t document_run = 0;
};

// What the paragraph cache holds: paint-free and independent of where the
// paragraph sits in its document. Offsets are the paragraph's own; each
// run's `source_run` indexes the paragraph's run list.
struct ParagraphResult {
  std::vector<GlyphRunFragment> runs;
  std::shared_ptr<const LaidOutText> laid_out;
  std::vector<VisualLineSpan> lines;
  float ascent = 0.0f;
  float descent = 0.0f;
  std::vector<InlineVisualLine> inline_lines;
  std::vector<PlacedInlineBox> inline_boxes;
  std::uint64_t source_length = 0;
  geometry::Size<float> size;
  bool rtl = false;
};

struct ParagraphRequest {
  // The document gives the settings and the runs' styles; the rest is the
  // paragraph's own share, in its offsets.
  const ValidatedDocument& document;
  std::string_view text;
  const std::vector<ParagraphRun>& runs;
  const std::vector<InlineBoxRequest>& inline_boxes;
  const std::vector<DirectionSpan>& direction_spans;
  std::optional<float> line_height;
};

std::expected<std::shared_ptr<const ParagraphResult>, text_system::TextError> layout_paragraph(
    EngineTextSystem& text_system, const ParagraphRequest& request);

}  // namespace zeph::text::document
