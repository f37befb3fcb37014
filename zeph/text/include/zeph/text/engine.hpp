#pragma once

// The paragraph engine, first half: itemisation, font fallback and shaping
// of styled text into one unbroken line. Line breaking, alignment and
// document layout build on its result.
//
// Input: the backend text (bidi marks already inserted), a base font size,
// per byte range a shaping style (family stack, weight, width, style,
// features, letter spacing) and a brush naming the source run, and inline
// boxes at byte offsets. Output: a cheaply copied, immutable value holding
// runs in logical order; each run is a glyph run (the face, the coordinates
// it was shaped with and its synthesis, glyphs, brush, bidi level, metrics)
// or an atomic inline box; glyph runs own their clusters.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "zeph/text/engine_text_system.hpp"
#include "zeph/text_system/font.hpp"
#include "zeph/text_system/glyph.hpp"

namespace zeph::text::engine {

struct ShapingStyle {
  // Tried in order; the text system's own fallbacks follow.
  std::vector<std::string> families;
  float weight = 400.0f;
  float width = 100.0f;
  text_system::FontStyle style = text_system::FontStyle::Normal;
  std::vector<text_system::FontFeature> features;
  // Pixels added after every grapheme cluster.
  float letter_spacing = 0.0f;
  // The run's size; 0 takes the request's base size.
  float font_size = 0.0f;
  friend bool operator==(const ShapingStyle& a, const ShapingStyle& b);
};

// What a range paints with: the index of the framework's run it came from.
struct Brush {
  std::size_t source_run = 0;
  friend bool operator==(const Brush&, const Brush&) = default;
};

struct StyledRange {
  std::size_t start = 0;
  std::size_t end = 0;
  ShapingStyle style;
  Brush brush;
  friend bool operator==(const StyledRange&, const StyledRange&) = default;
};

struct InlineBox {
  std::uint64_t id = 0;
  // Byte offset in the text at which the box sits.
  std::size_t index = 0;
  float width = 0.0f;
  float height = 0.0f;
  friend bool operator==(const InlineBox&, const InlineBox&) = default;
};

struct ShapingRequest {
  std::string text;
  float font_size = 16.0f;
  // Cover the text in order; bytes no range covers take the first range's
  // style (or the defaults).
  std::vector<StyledRange> ranges;
  std::vector<InlineBox> inline_boxes;
  friend bool operator==(const ShapingRequest& a, const ShapingRequest& b);
};

struct Glyph {
  text_system::GlyphId id;
  // Pixels.
  float x_advance = 0.0f;
  float x_offset = 0.0f;
  float y_offset = 0.0f;
};

// One or more whole grapheme clusters shaped together; its glyphs are
// `glyph_count` glyphs from `glyph_start` of the run's list.
struct Cluster {
  std::size_t text_start = 0;
  std::size_t text_end = 0;
  std::uint32_t glyph_start = 0;
  std::uint32_t glyph_count = 0;
  float advance = 0.0f;
};

// Pixels at the run's size; descent and offsets positive downward.
struct RunMetrics {
  float ascent = 0.0f;
  float descent = 0.0f;
  float line_gap = 0.0f;
  float underline_offset = 0.0f;
  float underline_size = 0.0f;
  float strikethrough_offset = 0.0f;
  float strikethrough_size = 0.0f;
};

struct GlyphRun {
  FaceInstance face;
  float font_size = 0.0f;
  std::size_t text_start = 0;
  std::size_t text_end = 0;
  std::uint8_t bidi_level = 0;
  Brush brush;
  // Visual order (right to left runs are reversed).
  std::vector<Glyph> glyphs;
  // Logical order.
  std::vector<Cluster> clusters;
  float advance = 0.0f;
  RunMetrics metrics;
};

struct InlineBoxRun {
  InlineBox box;
  std::uint8_t bidi_level = 0;
};

using Run = std::variant<GlyphRun, InlineBoxRun>;

class ShapedText {
 public:
  ShapedText() = default;
  explicit ShapedText(std::shared_ptr<const std::vector<Run>> runs, std::size_t text_length, std::uint8_t base_level,
                      RunMetrics default_metrics = {});

  // Logical order.
  const std::vector<Run>& runs() const;
  std::size_t text_length() const { return text_length_; }
  // 0 for left-to-right paragraphs, 1 for right-to-left ones.
  std::uint8_t base_level() const { return base_level_; }
  float advance() const;
  // The metrics of the first style's face at its size: what a line
  // without glyphs (an empty paragraph, the line after a final forced
  // break) measures.
  const RunMetrics& default_metrics() const { return default_metrics_; }

 private:
  std::shared_ptr<const std::vector<Run>> runs_;
  std::size_t text_length_ = 0;
  std::uint8_t base_level_ = 0;
  RunMetrics default_metrics_;
};

// Shapes the request with the text system's collection (under its
// collection mutex), interning nothing: runs carry their face instances.
// Equal requests are served from the text system's shaping cache.
std::expected<ShapedText, text_system::TextError> shape(EngineTextSystem& text_system, const ShapingRequest& request);

// Itemisation alone (direction, script, emoji and face per grapheme), for
// timing and tests: the byte ranges of the items in logical order.
struct Item {
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint8_t bidi_level = 0;
  std::int32_t script = 0;
  bool emoji = false;
};
std::vector<Item> itemize(std::string_view text);

}  // namespace zeph::text::engine
