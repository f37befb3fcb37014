#pragma once

// A text of several paragraphs laid out as one: the paragraphs' own
// laid-out texts stacked top to bottom, each query answered by the
// paragraph concerned with offsets and coordinates shifted.

#include <memory>
#include <utility>
#include <vector>

#include "zeph/text/laid_out_text.hpp"

namespace zeph::text {

struct ParagraphRange {
  // The paragraph's text without its separator, and the separator that
  // ends it (empty for the last paragraph).
  TextRange content;
  TextRange separator;
};

struct ParagraphLayout {
  // Offsets from 0 at the paragraph's first byte.
  std::shared_ptr<const LaidOutText> native;
  ParagraphRange source;
  // Document-wide index of the paragraph's first visual line.
  std::uint64_t first_line = 0;
  // The horizontal extent (start x, end x) of the box standing for the
  // separator on the paragraph's last line.
  std::pair<float, float> newline{0.0f, 0.0f};
  // From the document's top to the paragraph's top.
  float block_offset = 0.0f;
};

class EngineDocumentLayout final : public LaidOutText {
 public:
  // `paragraphs` is not empty; their ranges tile the text in order and
  // each `first_line` follows the previous paragraph's lines.
  EngineDocumentLayout(std::vector<ParagraphLayout> paragraphs, std::vector<TextRange> graphemes,
                       geometry::Size<float> size);

  const std::vector<ParagraphLayout>& paragraphs() const { return paragraphs_; }

  std::string debug_description() const override;
  std::uint64_t len() const override;
  std::uint64_t line_count() const override;
  geometry::Size<float> layout_size() const override;
  IndexAtPoint index_at_point(float x, float y, float line_height) const override;
  CaretAtPoint caret_at_point(float x, float y, float line_height) const override;
  std::optional<TextBounds> caret_bounds(std::uint64_t index, CaretAffinity affinity, float line_height) const override;
  CaretPosition snap_caret(std::uint64_t index, CaretAffinity affinity) const override;
  std::optional<CaretPosition> visual_move(std::uint64_t index, CaretAffinity affinity, bool forward) const override;
  std::vector<TextBounds> selection_bounds(std::uint64_t start, std::uint64_t end, float line_height) const override;
  std::optional<std::vector<RangeLineBox>> range_line_boxes(std::uint64_t start, std::uint64_t end) const override;
  std::vector<std::vector<RangeLineBox>> ranges_line_boxes(std::span<const TextRange> ranges) const override;
  std::optional<TextRange> previous_grapheme(std::uint64_t index) const override;
  std::optional<TextRange> next_grapheme(std::uint64_t index) const override;
  MovedCaret move_caret(std::uint64_t index, CaretAffinity affinity, CaretMovement movement,
                        std::optional<float> preferred_x) const override;
  TextRange range_at_point(std::uint8_t granularity, float x, float y, float line_height) const override;

 private:
  std::size_t paragraph_by_index(std::uint64_t index) const;
  std::uint64_t local_index(std::size_t paragraph, std::uint64_t index) const;
  // The paragraph a point addresses, and y in its own lines.
  std::pair<std::size_t, float> paragraph_by_position(float y, float line_height) const;
  std::optional<CaretPosition> cross(std::size_t paragraph, bool forward) const;

  std::vector<ParagraphLayout> paragraphs_;
  std::vector<TextRange> graphemes_;
  geometry::Size<float> size_;
};

}  // namespace zeph::text
