#pragma once

// Shortening a text that does not fit: whole grapheme clusters are cut at
// the end, the start or the middle and an ellipsis text takes their place.
// The search is a binary search over the number of kept clusters, started
// from an estimate out of the clusters' widths; every probe is a real
// shaping, and the answer is the fitting probe that keeps the most.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zeph/elements/text/text.hpp"
#include "zeph/function_ref.hpp"

namespace zeph::text_system {
class TextSystem;
}

namespace zeph::elements::text {

enum class TruncationMode : std::uint64_t { End = 0, Start = 1, Middle = 2 };

struct TruncationRequest {
  bool present = false;
  float width = 0;
  SharedString ellipsis;
  TruncationMode mode = TruncationMode::End;
};

// What the style and the measure's width ask for: absent without a text
// overflow or without a width.
TruncationRequest truncation_request(const style::TextStyle& style, std::optional<float> width);

// The byte offsets at which the text's grapheme clusters start, followed
// by the text's length.
std::vector<std::uint64_t> grapheme_boundaries(std::string_view text);

// One kept segment of the text and where it starts in the candidate.
struct KeptSegment {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t offset = 0;
};

struct Candidate {
  std::string text;
  std::vector<TextRun> runs;
  KeptSegment prefix;
  KeptSegment suffix;
  std::uint64_t ellipsis_start = 0;
  std::uint64_t ellipsis_length = 0;
  // The byte of the text whose run styles the ellipsis; none for an empty
  // text.
  std::optional<std::uint64_t> ellipsis_style_byte;
};

// The candidate keeping `kept` clusters (0 ≤ kept < boundaries.size()).
Candidate make_candidate(std::string_view text, const std::vector<TextRun>& runs,
                         const std::vector<std::uint64_t>& boundaries, std::uint64_t kept, TruncationMode mode,
                         std::string_view ellipsis);

// The parts of a byte range of the text in the candidate, sorted by start:
// one per kept segment it overlaps, and the ellipsis when the range holds
// the ellipsis style byte.
std::vector<zeph::text::TextRange> map_range(const Candidate& candidate, std::uint64_t start, std::uint64_t end);

struct TruncationInput {
  std::string_view text;
  const Runs& runs;
  std::optional<std::uint64_t> line_clamp;
  std::optional<float> wrap_width;
  const TruncationRequest& request;
  float font_size = 0;
  ShapingContext context;
};

struct Truncated {
  // Whether the text was cut; when not, `text` is empty and `runs` is the
  // caller's list itself.
  bool cut = false;
  std::string text;
  Runs runs;
};

// Probes go through `text_system`'s shaping.
Truncated truncate(const TruncationInput& input, text_system::TextSystem& text_system);

// The inline variant: no estimate, the first probe keeps half the
// clusters, and every probe is measured by `probe`, which shapes the
// candidate's own inline content and answers whether it fits. The answer is
// the kept count of the chosen candidate: the fitting one that keeps the
// most, else the ellipsis alone (0).
std::uint64_t inline_truncate(std::string_view text, std::string_view ellipsis, const std::vector<TextRun>& runs,
                              TruncationMode mode,
                              FunctionRef<bool(std::uint64_t kept, const Candidate& candidate)> probe);

// Whether a shaped candidate fits: at most max(clamp, 1) lines and no
// wider than `width` + 0.01.
bool fits(const text_system::ShapedText& shaped, std::optional<std::uint64_t> line_clamp, float width);

}  // namespace zeph::elements::text
