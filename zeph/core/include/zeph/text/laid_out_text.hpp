#pragma once

// Laid-out text: the one query interface that text widgets ask where a
// click lands, where the caret is drawn, how it moves and which boxes a
// selection or a range covers. Every implementation (one paragraph, a
// paragraph behind a source map, a document of paragraphs) is immutable
// and handed out as std::shared_ptr<const LaidOutText>; any thread may
// query it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zeph/geometry.hpp"
#include "zeph/text/caret.hpp"

namespace zeph::text {

using TextBounds = geometry::Bounds<float>;

// One box of a range on one visual line.
struct RangeLineBox {
  TextBounds bounds;
  std::uint64_t line = 0;
  friend bool operator==(const RangeLineBox&, const RangeLineBox&) = default;
};

// A byte range [start, end).
struct TextRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// Units and directions are bytes: other values than the named ones are
// answered too (see `move_caret`).
enum class CaretMovementUnit : std::uint8_t { Visual = 0, Word = 1, Line = 2, HardLine = 3, Document = 4 };
enum class CaretMovementDirection : std::uint8_t { Backward = 0, Forward = 1, Up = 2, Down = 3, Start = 4, End = 5 };

struct CaretMovement {
  CaretMovementUnit unit = CaretMovementUnit::Visual;
  CaretMovementDirection direction = CaretMovementDirection::Forward;
};

// The box of one visual line as laid out.
struct InlineVisualLine {
  geometry::Point<float> origin;
  geometry::Size<float> size;
  float baseline = 0.0f;
  friend bool operator==(const InlineVisualLine&, const InlineVisualLine&) = default;
};

struct IndexAtPoint {
  bool exact = false;
  std::uint64_t index = 0;
  friend bool operator==(const IndexAtPoint&, const IndexAtPoint&) = default;
};

struct CaretAtPoint {
  bool outside = false;
  CaretPosition caret;
  friend bool operator==(const CaretAtPoint&, const CaretAtPoint&) = default;
};

struct MovedCaret {
  std::optional<float> preferred_x;
  CaretPosition caret;
  friend bool operator==(const MovedCaret&, const MovedCaret&) = default;
};

// The entries keep this order in every implementation.
class LaidOutText {
 public:
  virtual ~LaidOutText() = default;

  // The type's name and its fields.
  virtual std::string debug_description() const = 0;
  // Byte length of the text.
  virtual std::uint64_t len() const = 0;
  // Number of visual lines.
  virtual std::uint64_t line_count() const = 0;
  virtual geometry::Size<float> layout_size() const = 0;
  // The queries that take a line height treat the text as a stack of lines
  // of that uniform height; their y values and rectangles are in it.
  virtual IndexAtPoint index_at_point(float x, float y, float line_height) const = 0;
  virtual CaretAtPoint caret_at_point(float x, float y, float line_height) const = 0;
  virtual std::optional<TextBounds> caret_bounds(std::uint64_t index, CaretAffinity affinity, float line_height) const = 0;
  virtual CaretPosition snap_caret(std::uint64_t index, CaretAffinity affinity) const = 0;
  virtual std::optional<CaretPosition> visual_move(std::uint64_t index, CaretAffinity affinity, bool forward) const = 0;
  virtual std::vector<TextBounds> selection_bounds(std::uint64_t start, std::uint64_t end, float line_height) const = 0;
  virtual std::optional<std::vector<RangeLineBox>> range_line_boxes(std::uint64_t start, std::uint64_t end) const = 0;
  // Uses the lines' real vertical positions; one list per range, in input order.
  virtual std::vector<std::vector<RangeLineBox>> ranges_line_boxes(std::span<const TextRange> ranges) const = 0;
  virtual std::optional<TextRange> previous_grapheme(std::uint64_t index) const = 0;
  virtual std::optional<TextRange> next_grapheme(std::uint64_t index) const = 0;
  virtual MovedCaret move_caret(std::uint64_t index, CaretAffinity affinity, CaretMovement movement,
                                std::optional<float> preferred_x) const = 0;
  // Granularity 0 a word, 1 a visual line, 2 a hard line; (smaller, larger).
  virtual TextRange range_at_point(std::uint8_t granularity, float x, float y, float line_height) const = 0;
};

// |a − b| ≤ 4 × 2^-23 × (1 + max(|a|, |b|)), |a| standing for the maximum
// when b is NaN.
bool approximately_equal(double a, double b);

// The line a y value addresses in a stack of lines of `line_height`: y /
// line_height truncated toward zero and saturated (NaN gives 0); 0 for a
// negative y (-0.0 included) or a line height not above zero.
std::uint64_t line_number_at(float y, float line_height);

// Debug forms shared by the implementations.
std::string debug_string(const CaretPosition& caret);
std::string debug_string(const InlineVisualLine& line);

}  // namespace zeph::text
