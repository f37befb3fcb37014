#pragma once

// The paragraph engine, second half: a shaped paragraph broken into lines,
// each line's runs put in visual order and aligned, and the queries that
// hit testing, caret placement and selection are answered from: the
// cluster under a point, the cluster holding a byte, caret geometry,
// selection rectangles, word, line and hard-line boundaries.
//
// Positions are UTF-8 byte offsets into the backend text; x and y are
// pixels from the paragraph's top-left corner.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zeph/text/caret.hpp"
#include "zeph/text/engine.hpp"

namespace zeph::text::engine {

enum class Alignment : std::uint8_t { Start = 0, End = 1, Left = 2, Centre = 3, Right = 4, Justified = 5 };

// How lines are broken. Mode 0 breaks every line at the width (only at
// forced breaks without one); mode 1 breaks the first (line_count - 1)
// lines at the width and the rest only at forced breaks; mode 2 breaks
// only at forced breaks.
struct WrapSettings {
  std::uint8_t mode = 0;
  std::size_t line_count = 0;
  std::optional<float> width;
};

struct LayoutSettings {
  WrapSettings wrap;
  Alignment alignment = Alignment::Start;
  // When lines are not wrapped at a width and the flag is set, every line
  // is aligned inside this width instead of the widest line.
  bool fixed_line_width = false;
  float line_width = 0.0f;
  // Every line's height when set; otherwise the tallest run's ascent,
  // descent and line gap on the line.
  std::optional<float> line_height;
};

// One cluster of a line, as placed: `x` is its left edge.
struct LineCluster {
  std::size_t text_start = 0;
  std::size_t text_end = 0;
  std::uint32_t glyph_start = 0;
  std::uint32_t glyph_count = 0;
  float advance = 0.0f;
  float x = 0.0f;
  bool whitespace = false;
  bool hard_break = false;
};

// A piece of one shaped run on one line (a glyph run or an inline box).
struct LineItem {
  // Index into the shaped text's runs.
  std::size_t run = 0;
  bool inline_box = false;
  std::size_t text_start = 0;
  std::size_t text_end = 0;
  std::uint8_t bidi_level = 0;
  float x = 0.0f;
  float advance = 0.0f;
  // Logical order; empty for an inline box.
  std::vector<LineCluster> clusters;
};

struct PositionedGlyph {
  text_system::GlyphId id;
  // x from the paragraph's left edge; y from the line's baseline, downward.
  float x = 0.0f;
  float y = 0.0f;
};

struct PlacedGlyphRun {
  std::size_t run = 0;
  float x_start = 0.0f;
  float x_end = 0.0f;
  std::vector<PositionedGlyph> glyphs;
};

struct PlacedInlineBox {
  std::uint64_t id = 0;
  // Top-left corner, from the paragraph's top-left corner.
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

struct Line {
  std::size_t text_start = 0;
  std::size_t text_end = 0;
  float top = 0.0f;
  float bottom = 0.0f;
  float baseline = 0.0f;
  // Where the first run in visual order starts, and the whole advance
  // (hanging white space included).
  float x = 0.0f;
  float advance = 0.0f;
  // The advance without trailing white space: what alignment measures.
  float width = 0.0f;
  float ascent = 0.0f;
  float descent = 0.0f;
  bool hard_break = false;
  std::uint8_t base_level = 0;
  // Visual order.
  std::vector<LineItem> items;
  std::vector<PlacedGlyphRun> glyph_runs;
  std::vector<PlacedInlineBox> inline_boxes;
};

// A cluster found by a query: where it sits and which way its run reads.
struct ClusterRef {
  std::size_t line = 0;
  std::size_t item = 0;
  std::size_t cluster = 0;
  std::size_t text_start = 0;
  std::size_t text_end = 0;
  float left = 0.0f;
  float right = 0.0f;
  bool rtl = false;
  bool hard_break = false;
};

struct ClusterHit {
  ClusterRef cluster;
  bool right_half = false;
  // Whether x lies inside the cluster (not before or past the line).
  bool inside = false;
};

struct CaretGeometry {
  float left = 0.0f;
  float right = 0.0f;
  float top = 0.0f;
  float bottom = 0.0f;
  std::size_t line = 0;
};

struct SelectionRect {
  float left = 0.0f;
  float right = 0.0f;
  std::size_t line = 0;
};

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class SelectionGranularity : std::uint8_t { Word = 0, VisualLine = 1, HardLine = 2 };

class Paragraph {
 public:
  // Breaks, orders and aligns `shaped`, the shaping of `text`.
  static Paragraph layout(ShapedText shaped, std::string text, const LayoutSettings& settings);

  const std::vector<Line>& lines() const { return data_->lines; }
  const std::string& text() const { return data_->text; }
  const ShapedText& shaped() const { return data_->shaped; }
  std::size_t text_length() const { return data_->text.size(); }
  std::size_t inline_box_count() const { return data_->inline_box_count; }
  // The widest line without its hanging white space, and the last line's bottom.
  float width() const { return data_->width; }
  float height() const { return data_->height; }
  std::uint8_t base_level() const { return data_->shaped.base_level(); }

  // The line at height y: the first whose bottom is below y, the last
  // past the end, the first above the top.
  std::size_t line_at_y(float y) const;
  // The cluster on the line at y nearest x (the line's first or last in
  // visual order when x is before or past it), and x's half of it. Absent
  // when the line holds no cluster.
  std::optional<ClusterHit> cluster_at_point(float x, float y) const;
  // The cluster whose bytes hold `index`; absent at or past the end.
  std::optional<ClusterRef> cluster_at_index(std::size_t index) const;
  // Where a caret of `width` is drawn.
  CaretGeometry caret_geometry(CaretPosition caret, float width = 0.0f) const;
  // The rectangles covering [start, end), line by line, left to right,
  // split where the direction changes.
  std::vector<SelectionRect> selection_rects(std::size_t start, std::size_t end) const;
  std::size_t previous_word_boundary(std::size_t index) const;
  std::size_t next_word_boundary(std::size_t index) const;
  CaretPosition line_start(std::size_t line) const;
  CaretPosition line_end(std::size_t line) const;
  CaretPosition hard_line_start(std::size_t index) const;
  CaretPosition hard_line_end(std::size_t index) const;
  // The word, visual line (without its hard break) or hard line under the
  // point.
  ByteRange selection_at_point(SelectionGranularity granularity, float x, float y) const;

 private:
  struct Data;
  struct ClusterEntry {
    std::size_t text_start;
    std::size_t line;
    std::size_t item;
    std::size_t cluster;
  };
  struct Data {
    std::string text;
    ShapedText shaped;
    std::vector<Line> lines;
    // Every line cluster by text start.
    std::vector<ClusterEntry> by_text;
    std::size_t inline_box_count = 0;
    float width = 0.0f;
    float height = 0.0f;
  };
  explicit Paragraph(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
  ClusterRef reference(std::size_t line, std::size_t item, std::size_t cluster) const;
  ByteRange hard_line_range(std::size_t line) const;

  std::shared_ptr<const Data> data_;
};

// Word segments of a text (UAX 29): byte ranges in order, and whether each
// is white space only.
struct WordSegment {
  std::size_t start = 0;
  std::size_t end = 0;
  bool space = false;
};
std::vector<WordSegment> word_segments(std::string_view text);

// Extended grapheme clusters of a text, as byte ranges in order.
std::vector<ByteRange> grapheme_ranges(std::string_view text);

}  // namespace zeph::text::engine
