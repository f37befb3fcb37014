// The answers of shaped lines, shaped texts and wrapped lines, each from its
// laid-out text.

#include "zeph/text_system/shaped_text.hpp"

#include <algorithm>
#include <cmath>

#include "zeph/text_system/line_painting.hpp"

namespace zeph::text_system {

ShapedLine::ShapedLine(std::shared_ptr<const text::LineRunLayout> layout) : layout_(std::move(layout)) {}

std::uint64_t ShapedLine::len() const { return layout_ && layout_->laid_out ? layout_->laid_out->len() : 0; }

float ShapedLine::width() const {
  if (!layout_ || !layout_->laid_out) return 0.0f;
  return layout_->laid_out->layout_size().width;
}

float ShapedLine::x_for_index(std::uint64_t index) const {
  if (!layout_ || !layout_->laid_out) return 0.0f;
  const auto bounds = layout_->laid_out->caret_bounds(std::min(index, len()), text::CaretAffinity::Downstream, 0.0f);
  return bounds ? bounds->origin.x : width();
}

std::uint64_t ShapedLine::index_for_x(float x) const {
  if (!layout_ || !layout_->laid_out) return 0;
  return std::min(layout_->laid_out->caret_at_point(x, 0.0f, 0.0f).caret.index, len());
}

std::vector<geometry::Bounds<float>> ShapedLine::x_spans(std::uint64_t start, std::uint64_t end) const {
  std::vector<geometry::Bounds<float>> spans;
  if (!layout_ || !layout_->laid_out) return spans;
  if (auto boxes = layout_->laid_out->range_line_boxes(std::min(start, len()), std::min(end, len()))) {
    for (const text::RangeLineBox& box : *boxes) spans.push_back(box.bounds);
  }
  return spans;
}

void ShapedLine::paint_aligned(window::Window& window, TextSystem& text_system, geometry::Point<float> origin,
                               float line_height, std::uint8_t alignment, float width) const {
  if (!layout_) return;
  const auto placed = static_cast<line::LineAlignment>(std::min<std::uint8_t>(alignment, 4));
  for (bool pass : {false, true}) {
    (void)line::paint_aligned_lines(*layout_, placed, width, layout_->lines, pass, origin, line_height, window,
                                    text_system);
  }
}

ShapedText::ShapedText(std::shared_ptr<const text::LineRunLayout> layout, std::optional<float> wrap_width)
    : layout_(std::move(layout)), wrap_width_(wrap_width) {}

float ShapedText::natural_width() const {
  float width = 0.0f;
  if (layout_) {
    for (const text::VisualLineSpan& line : layout_->lines) width = std::max(width, line.width);
  }
  return width;
}

float ShapedText::ascent() const { return layout_ ? layout_->ascent : 0.0f; }
float ShapedText::descent() const { return layout_ ? layout_->descent : 0.0f; }
std::uint64_t ShapedText::len() const { return layout_ && layout_->laid_out ? layout_->laid_out->len() : 0; }
std::uint64_t ShapedText::line_count() const { return layout_ ? layout_->lines.size() : 0; }

geometry::Size<float> ShapedText::size() const {
  return layout_ && layout_->laid_out ? layout_->laid_out->layout_size() : geometry::Size<float>{};
}

std::vector<std::uint64_t> ShapedText::line_starts() const {
  std::vector<std::uint64_t> starts;
  if (layout_) {
    for (const text::VisualLineSpan& line : layout_->lines) starts.push_back(line.start);
  }
  return starts;
}

std::vector<float> ShapedText::range_advances(std::span<const text::TextRange> ranges) const {
  std::vector<float> advances(ranges.size(), 0.0f);
  if (!layout_ || !layout_->laid_out) return advances;
  const auto boxes = layout_->laid_out->ranges_line_boxes(ranges);
  for (std::size_t i = 0; i < boxes.size() && i < advances.size(); ++i) {
    for (const text::RangeLineBox& box : boxes[i]) advances[i] += box.bounds.size.width;
  }
  return advances;
}

IndexForPosition ShapedText::index_for_position(geometry::Point<float> position, float line_height) const {
  if (!layout_ || !layout_->laid_out) return {};
  const text::IndexAtPoint at = layout_->laid_out->index_at_point(position.x, position.y, line_height);
  return {at.exact, at.index};
}

std::optional<geometry::Point<float>> ShapedText::position_for_index(std::uint64_t index, float line_height) const {
  if (!layout_ || !layout_->laid_out) return std::nullopt;
  const auto bounds = layout_->laid_out->caret_bounds(index, text::CaretAffinity::Downstream, line_height);
  if (!bounds) return std::nullopt;
  return bounds->origin;
}

WrappedLines::WrappedLines(std::shared_ptr<const text::LineRunLayout> layout) : layout_(std::move(layout)) {
  for (const text::VisualLineSpan& line : layout_->lines) boundaries_.push_back(line.start);
}

std::uint64_t WrappedLines::line_count() const { return layout_->lines.size(); }

std::uint64_t WrappedLines::offset_for_point(geometry::Point<float> point, float line_height) const {
  return layout_->laid_out->index_at_point(point.x, point.y, line_height).index;
}

}  // namespace zeph::text_system
