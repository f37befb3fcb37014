#pragma once

// Styled text as the text system lays it out: one string, style runs that
// cover it in order, and the paragraph settings. The framework validates a
// document before it asks for a layout (runs cover the text exactly and end
// on character boundaries, range lists are sorted by start), so a layout
// failure of a validated document is a programming error.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zeph/style/text_style.hpp"
#include "zeph/text_system/font.hpp"

namespace zeph::text {

enum class TextDirection : std::uint8_t { Automatic = 0, LeftToRight = 1, RightToLeft = 2 };

// How a direction span is marked: 0 nothing, 1 embedding, 2 isolate,
// 3 override, 4 isolate with override, 5 first-strong isolate.
struct DirectionSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  TextDirection direction = TextDirection::LeftToRight;
  std::uint8_t mode = 0;
  friend bool operator==(const DirectionSpan&, const DirectionSpan&) = default;
};

// What a run is shaped with: it decides the glyphs, so it is part of every
// layout cache key.
struct RunShaping {
  text_system::FontDescriptor font;
  // Pixels added after every grapheme cluster, the same at every size.
  float letter_spacing = 0.0f;
};

// What a run is painted with: never part of a layout cache key, so that a
// colour change alone never reshapes. Hues are in degrees.
struct RunPaint {
  style::Color color{0, 0, 0, 1};
  std::optional<style::Color> background;
  std::optional<style::UnderlineStyle> underline;
  std::optional<style::StrikethroughStyle> strikethrough;
};

struct DocumentRun {
  // Bytes of the text this run covers.
  std::uint64_t length = 0;
  RunShaping shaping;
  RunPaint paint;
};

// How lines break: mode 0 at the width (only at forced breaks without one),
// mode 1 the first (line_count − 1) lines at the width and the rest only at
// forced breaks, mode 2 only at forced breaks.
struct DocumentWrap {
  std::uint8_t mode = 0;
  std::uint64_t line_count = 0;
  std::optional<float> width;
};

struct ValidatedDocument {
  std::string text;
  std::vector<DocumentRun> runs;
  float font_size = 16.0f;
  TextDirection direction = TextDirection::Automatic;
  // 0..5, the mark the paragraph gets when its direction is explicit.
  std::uint8_t bidi_mode = 0;
  // 0 start, 1 end, 2 left, 3 centre, 4 right, 5 justified.
  std::uint8_t alignment = 0;
  DocumentWrap wrap;
  // When lines are not wrapped at a width and the flag is set, every line is
  // aligned inside `line_width` instead of the widest line.
  bool fixed_line_width = false;
  float line_width = 0.0f;
};

// An atomic box laid out inline at a byte offset of the text.
struct InlineBoxRequest {
  std::uint64_t id = 0;
  std::uint64_t index = 0;
  float width = 0.0f;
  float height = 0.0f;
};

// A byte range and what the caller keeps with it; layout maps its offsets
// into each paragraph and back.
struct ExtraRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t payload = 0;
  friend bool operator==(const ExtraRange&, const ExtraRange&) = default;
};

struct ValidatedInlineDocument {
  ValidatedDocument document;
  std::vector<InlineBoxRequest> inline_boxes;
  // Sorted by start.
  std::vector<ExtraRange> extra_ranges;
  // Sorted by start.
  std::vector<DirectionSpan> direction_spans;
  // Every line's height when set.
  std::optional<float> line_height;
};

}  // namespace zeph::text
