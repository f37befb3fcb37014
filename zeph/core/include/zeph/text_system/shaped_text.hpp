#pragma once

// What the text system's façade hands its callers: a shaped line (one line
// of styled text), a shaped text (wrapped, clamped and aligned for a text
// element) and wrapped lines (offsets only). Each holds a shared laid-out
// result and answers from it; all are cheap to copy.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "zeph/geometry.hpp"
#include "zeph/text/line_run_layout.hpp"

namespace zeph::window {
class Window;
}

namespace zeph::text_system {

class TextSystem;

// The runs of the façade: a byte length, what the run is shaped with and
// what it is painted with.
using TextRun = text::DocumentRun;

class ShapedLine {
 public:
  ShapedLine() = default;
  explicit ShapedLine(std::shared_ptr<const text::LineRunLayout> layout);

  const std::shared_ptr<const text::LineRunLayout>& layout() const { return layout_; }
  std::uint64_t len() const;
  float width() const;
  // The x of a byte offset (clamped to the text); the line's width where
  // no caret position is found.
  float x_for_index(std::uint64_t index) const;
  // The byte offset nearest to x, at most the text's length.
  std::uint64_t index_for_x(float x) const;
  // The horizontal spans covering [start, end), one per stretch of one
  // direction.
  std::vector<geometry::Bounds<float>> x_spans(std::uint64_t start, std::uint64_t end) const;
  // Paints both passes of the line at `origin` (its top-left), aligned
  // inside `width` (alignment bytes as `line::LineAlignment`).
  void paint_aligned(window::Window& window, TextSystem& text_system, geometry::Point<float> origin,
                     float line_height, std::uint8_t alignment, float width) const;

 private:
  std::shared_ptr<const text::LineRunLayout> layout_;
};

struct ShapeTextParameters {
  // At most this many lines: the last one holds the rest of the text.
  std::optional<std::uint64_t> line_clamp;
  std::optional<float> wrap_width;
  // Lines that are not wrapped are aligned inside this width.
  std::optional<float> available_width;
  // 0 start, 1 end, 2 left, 3 centre, 4 right.
  std::uint8_t alignment = 2;
  // The paragraph's direction (0 from the text, 1 left to right, 2 right to
  // left) and its bidi-mode byte, as the layout node gives them.
  std::uint8_t direction = 0;
  std::uint8_t bidi_mode = 0;
};

struct IndexForPosition {
  // A hit: the start of the cluster under the point. A miss: the closest
  // caret index.
  bool hit = false;
  std::uint64_t index = 0;
  friend bool operator==(const IndexForPosition&, const IndexForPosition&) = default;
};

class ShapedText {
 public:
  ShapedText() = default;
  ShapedText(std::shared_ptr<const text::LineRunLayout> layout, std::optional<float> wrap_width);

  const std::shared_ptr<const text::LineRunLayout>& layout() const { return layout_; }
  std::optional<float> wrap_width() const { return wrap_width_; }
  // The widest line.
  float natural_width() const;
  float ascent() const;
  float descent() const;
  std::uint64_t len() const;
  std::uint64_t line_count() const;
  geometry::Size<float> size() const;
  // The first byte of each visual line.
  std::vector<std::uint64_t> line_starts() const;
  // The advance covered by each byte range (one query for all of them).
  std::vector<float> range_advances(std::span<const text::TextRange> ranges) const;
  // In a stack of lines `line_height` apart: the line is y / line_height
  // (0 for a negative y or a line height that is not positive).
  IndexForPosition index_for_position(geometry::Point<float> position, float line_height) const;
  std::optional<geometry::Point<float>> position_for_index(std::uint64_t index, float line_height) const;

 private:
  std::shared_ptr<const text::LineRunLayout> layout_;
  std::optional<float> wrap_width_;
};

class WrappedLines {
 public:
  explicit WrappedLines(std::shared_ptr<const text::LineRunLayout> layout);

  std::uint64_t line_count() const;
  // The text offset closest to a point in lines `line_height` apart.
  std::uint64_t offset_for_point(geometry::Point<float> point, float line_height) const;
  // Where each visual line starts.
  const std::vector<std::uint64_t>& wrap_boundaries() const { return boundaries_; }

 private:
  std::shared_ptr<const text::LineRunLayout> layout_;
  std::vector<std::uint64_t> boundaries_;
};

}  // namespace zeph::text_system
