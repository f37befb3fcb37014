#pragma once

// The source map: the framework's text (the source) becomes the text the
// engine lays out (the backend text) with direction marks and bidi control
// characters added; the map translates byte offsets both ways.
// `SourceMappedLayout` answers the laid-out text queries in source offsets
// over an inner layout that works in backend offsets.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zeph/text/document.hpp"
#include "zeph/text/laid_out_text.hpp"

namespace zeph::text {

struct SourceMap {
  // One entry per source offset 0..source length (inclusive).
  std::vector<std::uint64_t> source_to_backend;
  // One entry per backend offset 0..backend length (inclusive).
  std::vector<std::uint64_t> backend_to_source;

  // At or past the end a lookup gives the last entry; in an empty table 0.
  std::uint64_t s2b(std::uint64_t source) const;
  std::uint64_t b2s(std::uint64_t backend) const;
  std::string debug_description() const;
};

struct BackendText {
  std::string text;
  SourceMap map;
};

// The backend text of `source`: a leading U+200E or U+200F for an explicit
// paragraph direction, a mark for the whole text with the paragraph's mode
// when that direction is explicit, and a mark per span. Spans that are
// reversed, reach past the text or cut a character are skipped.
BackendText make_backend_text(std::string_view source, TextDirection direction, std::uint8_t paragraph_mode,
                              const std::vector<DirectionSpan>& spans);

class SourceMappedLayout final : public LaidOutText {
 public:
  SourceMappedLayout(std::uint64_t source_len, SourceMap map, std::shared_ptr<const LaidOutText> inner);

  const SourceMap& map() const { return map_; }
  const std::shared_ptr<const LaidOutText>& inner() const { return inner_; }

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
  // Steps the inner layout until the source offset changes.
  std::optional<CaretPosition> step(std::uint64_t index, CaretAffinity affinity, bool forward) const;

  std::uint64_t source_len_;
  SourceMap map_;
  std::shared_ptr<const LaidOutText> inner_;
};

}  // namespace zeph::text
