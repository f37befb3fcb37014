#pragma once

// ICU's text segmentation over UTF-8 (byte offsets throughout): line break
// opportunities (UAX 14), words (UAX 29), grapheme clusters, and each
// line's bidi levels after rule L1.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "zeph/text/paragraph.hpp"

namespace zeph::text::engine {

struct BreakOpportunity {
  std::size_t offset = 0;
  // After a mandatory break character (U+2028, a line feed...).
  bool forced = false;
};

// In order, the end of the text included.
std::vector<BreakOpportunity> line_break_opportunities(std::string_view text);

// Whether the character at `offset` ends a line by itself.
bool is_forced_break_char(char32_t c);
bool is_white_space(char32_t c);
// General category Cf: bidi marks and controls, joiners.
bool is_format_char(char32_t c);
char32_t char_at(std::string_view text, std::size_t offset);

// Word segments around one place, found by ICU's word iterator from
// there rather than by segmenting the whole text.
class WordCursor {
 public:
  explicit WordCursor(std::string_view text);
  ~WordCursor();
  WordCursor(const WordCursor&) = delete;
  WordCursor& operator=(const WordCursor&) = delete;
  // The segment holding the byte at `offset` (the last one at the end).
  WordSegment segment_at(std::size_t offset) const;
  // The segment holding the byte before `offset`.
  WordSegment segment_before(std::size_t offset) const;

 private:
  struct Impl;
  std::string_view text_;
  std::unique_ptr<Impl> impl_;
};

// The paragraph's bidi levels per byte after rule L1 applied to each of
// the given lines (byte ranges in order, tiling the text). `base_level`
// is the paragraph's, found from its first strong character.
std::vector<std::uint8_t> line_levels(std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& lines);

}  // namespace zeph::text::engine
