#pragma once

// One paragraph laid out by the paragraph engine, answering the laid-out
// text queries in backend byte offsets. Its caret stops and grapheme list
// are built once, on the first query that needs them, whichever thread
// asks first.

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "zeph/text/laid_out_text.hpp"
#include "zeph/text/paragraph.hpp"

namespace zeph::text {

struct EngineCaretStop {
  // The top of the stop's line, and its x.
  double block = 0.0;
  double inline_ = 0.0;
  CaretPosition caret;
};

struct EngineCaretStops {
  // Line by line, left to right.
  std::vector<EngineCaretStop> stops;
  // (index, affinity) → position in `stops`.
  std::unordered_map<std::uint64_t, std::size_t> by_caret;
};

class EngineLayout final : public LaidOutText {
 public:
  explicit EngineLayout(engine::Paragraph layout);
  EngineLayout(engine::Paragraph layout, std::vector<InlineVisualLine> inline_lines);

  // One per visual line: origin (line x, line top), size (line width,
  // bottom − top), baseline below the top.
  static std::vector<InlineVisualLine> inline_lines_of(const engine::Paragraph& layout);

  const engine::Paragraph& layout() const { return layout_; }
  const std::vector<InlineVisualLine>& inline_lines() const { return inline_lines_; }
  const std::string& text() const { return layout_.text(); }
  const EngineCaretStops& caret_stops() const;
  const std::vector<TextRange>& graphemes() const;
  // How many times the caret stops were built (once at most).
  std::size_t caret_stop_builds() const { return caret_stop_builds_.load(); }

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
  // The engine's y for a line of the caller's model: its middle when it
  // exists, else the layout's height.
  float engine_y(float y, float line_height) const;
  bool inside_line(float x, float y, float line_height) const;
  CaretPosition nearest_caret(float x, float engine_y) const;
  std::size_t line_of_top(float top) const;

  engine::Paragraph layout_;
  std::vector<InlineVisualLine> inline_lines_;
  mutable std::once_flag caret_stops_once_;
  mutable EngineCaretStops caret_stops_;
  mutable std::atomic<std::size_t> caret_stop_builds_{0};
  mutable std::once_flag graphemes_once_;
  mutable std::vector<TextRange> graphemes_;
};

}  // namespace zeph::text
