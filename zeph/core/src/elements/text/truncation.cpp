// The truncation search of the text element: candidates cut on grapheme
// cluster boundaries, an estimate out of the full shaping's cluster widths,
// and a binary search whose every probe is a real shaping.

#include "zeph/elements/text/truncation.hpp"

#include "breaks.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "foundation/panic.hpp"
#include "foundation/utf8.hpp"
#include "zeph/text_system.hpp"
#include "zeph/total_order.hpp"

namespace zeph::elements::text {

namespace {

bool ascii_punctuation(char32_t c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

// The start of the character that ends at `end`.
std::size_t previous_character(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
  return start;
}

// Moves the end back over trailing white space and ASCII punctuation.
std::uint64_t trim_trailing(std::string_view text, std::uint64_t end) {
  while (end > 0) {
    const std::size_t start = previous_character(text, end);
    const foundation::Utf8Char ch = foundation::decode_utf8_at(text, start);
    if (start + ch.length != end) break;
    if (!u_isUWhiteSpace(static_cast<UChar32>(ch.code_point)) && !ascii_punctuation(ch.code_point)) break;
    end = start;
  }
  return end;
}

// The index of the run that covers `byte`, when one does.
std::optional<std::size_t> run_at(const std::vector<TextRun>& runs, std::uint64_t byte) {
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (byte >= start && byte < start + runs[i].length) return i;
    start += runs[i].length;
  }
  return std::nullopt;
}

void append_overlap(std::vector<TextRun>& out, const std::vector<TextRun>& runs, std::uint64_t from, std::uint64_t to) {
  std::uint64_t start = 0;
  for (const TextRun& run : runs) {
    const std::uint64_t end = start + run.length;
    const std::uint64_t a = std::max(start, from);
    const std::uint64_t b = std::min(end, to);
    if (a < b) {
      TextRun part = run;
      part.length = b - a;
      out.push_back(std::move(part));
    }
    start = end;
  }
}

text_system::ShapeTextParameters probe_parameters(const TruncationInput& input) {
  text_system::ShapeTextParameters parameters;
  parameters.wrap_width = input.wrap_width;
  parameters.alignment = 2;
  parameters.direction = input.context.direction;
  parameters.bidi_mode = input.context.bidi_mode;
  return parameters;
}

}  // namespace

TruncationRequest truncation_request(const style::TextStyle& style, std::optional<float> width) {
  TruncationRequest request;
  if (!style.text_overflow || !width) return request;
  request.present = true;
  request.width = *width;
  request.ellipsis = style.text_overflow->ellipsis;
  request.mode = static_cast<TruncationMode>(style.text_overflow->mode);
  return request;
}

std::vector<std::uint64_t> grapheme_boundaries(std::string_view text) {
  std::vector<std::uint64_t> boundaries = break_boundaries(text, UBRK_CHARACTER);
  if (boundaries.empty()) foundation::fatal("grapheme boundary is present");
  return boundaries;
}

Candidate make_candidate(std::string_view text, const std::vector<TextRun>& runs,
                         const std::vector<std::uint64_t>& boundaries, std::uint64_t kept, TruncationMode mode,
                         std::string_view ellipsis) {
  const std::uint64_t length = text.size();
  const std::uint64_t n = boundaries.size() - 1;
  Candidate candidate;
  std::uint64_t h = 0;
  std::uint64_t g = length;
  switch (mode) {
    case TruncationMode::Start:
      g = boundaries[n - kept];
      candidate.ellipsis_style_byte = g == 0 ? 0 : g - 1;
      break;
    case TruncationMode::Middle: {
      const std::uint64_t p = (2 * kept + 2) / 3;
      h = boundaries[p];
      g = boundaries[n - (kept - p)];
      candidate.ellipsis_style_byte = h == 0 ? 0 : h - 1;
      break;
    }
    default:
      h = trim_trailing(text, boundaries[kept]);
      // An empty text has no byte to take a style from.
      if (length > 0) candidate.ellipsis_style_byte = std::min(h, length - 1);
      break;
  }
  if (length == 0) candidate.ellipsis_style_byte.reset();
  candidate.prefix = {0, h, 0};
  candidate.suffix = {g, length, h + ellipsis.size()};
  candidate.ellipsis_start = h;
  candidate.ellipsis_length = ellipsis.size();

  candidate.text.reserve(h + ellipsis.size() + (length - g));
  candidate.text.append(text.substr(0, h));
  candidate.text.append(ellipsis);
  candidate.text.append(text.substr(g));

  append_overlap(candidate.runs, runs, 0, h);
  if (!ellipsis.empty()) {
    std::optional<std::size_t> styled;
    if (candidate.ellipsis_style_byte) styled = run_at(runs, *candidate.ellipsis_style_byte);
    if (!styled && length == 0 && !runs.empty()) styled = 0;
    if (styled) {
      TextRun run = runs[*styled];
      run.length = ellipsis.size();
      candidate.runs.push_back(std::move(run));
    }
  }
  append_overlap(candidate.runs, runs, g, length);
  return candidate;
}

std::vector<zeph::text::TextRange> map_range(const Candidate& candidate, std::uint64_t start, std::uint64_t end) {
  std::vector<zeph::text::TextRange> parts;
  for (const KeptSegment& segment : {candidate.prefix, candidate.suffix}) {
    const std::uint64_t a = std::max(start, segment.start);
    const std::uint64_t b = std::min(end, segment.end);
    if (a < b) parts.push_back({a - segment.start + segment.offset, b - segment.start + segment.offset});
  }
  if (candidate.ellipsis_length > 0 && candidate.ellipsis_style_byte && start <= *candidate.ellipsis_style_byte &&
      *candidate.ellipsis_style_byte < end) {
    parts.push_back({candidate.ellipsis_start, candidate.ellipsis_start + candidate.ellipsis_length});
  }
  std::stable_sort(parts.begin(), parts.end(), [](const auto& x, const auto& y) { return x.start < y.start; });
  return parts;
}

namespace {

// The binary search both variants share: from `first`, keeping at most
// n − 1 clusters; the most kept among the fitting probes, else 0.
std::uint64_t search_kept(std::uint64_t n, std::uint64_t first, FunctionRef<bool(std::uint64_t)> probe) {
  std::uint64_t lo = 0;
  std::uint64_t hi = n == 0 ? 0 : n - 1;
  std::uint64_t k = std::min(first, hi);
  std::optional<std::uint64_t> best;
  for (;;) {
    if (probe(k)) {
      best = k;
      lo = k + 1;
      if (lo > hi) break;
      k = lo + (hi - lo) / 2;
    } else if (k == 0) {
      return best.value_or(0);
    } else {
      hi = k - 1;
      if (hi < lo) break;
      k = lo + (hi - lo) / 2;
    }
  }
  if (!best) foundation::fatal("a fitting candidate was measured");
  return *best;
}

}  // namespace

std::uint64_t inline_truncate(std::string_view text, std::string_view ellipsis, const std::vector<TextRun>& runs,
                              TruncationMode mode,
                              FunctionRef<bool(std::uint64_t kept, const Candidate& candidate)> probe) {
  const std::vector<std::uint64_t> boundaries = grapheme_boundaries(text);
  const std::uint64_t n = boundaries.size() - 1;
  const std::uint64_t first = n == 0 ? 0 : std::min((n + 1) / 2, n - 1);
  return search_kept(n, first, [&](std::uint64_t kept) {
    return probe(kept, make_candidate(text, runs, boundaries, kept, mode, ellipsis));
  });
}

bool fits(const text_system::ShapedText& shaped, std::optional<std::uint64_t> line_clamp, float width) {
  if (line_clamp && shaped.line_count() > std::max<std::uint64_t>(*line_clamp, 1)) return false;
  return !total_greater(shaped.natural_width(), width + 0.01f);
}

Truncated truncate(const TruncationInput& input, text_system::TextSystem& text_system) {
  Truncated unchanged{false, {}, input.runs};
  if (!input.request.present) return unchanged;
  const float available = input.wrap_width ? *input.wrap_width : input.request.width;
  const text_system::ShapeTextParameters parameters = probe_parameters(input);
  const std::vector<TextRun>& runs = *input.runs;
  const auto shape = [&](const Candidate& candidate, const text_system::ShapeTextParameters& with) {
    return text_system.shape_text(candidate.text, candidate.runs, with, input.font_size);
  };

  const text_system::ShapedText full =
      text_system.shape_text(std::string(input.text), runs, parameters, input.font_size);
  if (fits(full, input.line_clamp, available)) return unchanged;

  const std::vector<std::uint64_t> boundaries = grapheme_boundaries(input.text);
  const std::uint64_t n = boundaries.size() - 1;
  std::vector<zeph::text::TextRange> clusters(n);
  for (std::uint64_t i = 0; i < n; ++i) clusters[i] = {boundaries[i], boundaries[i + 1]};
  const std::vector<float> widths = full.range_advances(clusters);
  std::vector<float> sums(n + 1, 0.0f);
  for (std::uint64_t i = 0; i < n; ++i) sums[i + 1] = sums[i] + widths[i];

  const std::string_view ellipsis = input.request.ellipsis.view();
  const TruncationMode mode = input.request.mode;
  const auto candidate = [&](std::uint64_t kept) {
    return make_candidate(input.text, runs, boundaries, kept, mode, ellipsis);
  };
  float ellipsis_width = 0.0f;
  if (!ellipsis.empty()) {
    text_system::ShapeTextParameters unwrapped = parameters;
    unwrapped.wrap_width.reset();
    ellipsis_width = shape(candidate(0), unwrapped).natural_width();
  }
  const float room = total_less(available - ellipsis_width, 0.0f) ? 0.0f : available - ellipsis_width;

  // The estimate: how many clusters the widths say fit.
  std::uint64_t estimate = 0;
  if (mode == TruncationMode::End && input.wrap_width && input.line_clamp) {
    const std::uint64_t last_line = std::max<std::uint64_t>(*input.line_clamp, 1) - 1;
    const std::vector<std::uint64_t> starts = full.line_starts();
    const std::uint64_t line_start = last_line < starts.size() ? starts[last_line] : 0;
    std::uint64_t first = 0;
    while (first < n && boundaries[first + 1] <= line_start) ++first;
    const float line_room = std::max(0.0f, *input.wrap_width - ellipsis_width);
    float used = 0.0f;
    std::uint64_t count = 0;
    while (first + count < n && used + widths[first + count] <= line_room) used += widths[first + count++];
    estimate = first + count;
  } else {
    for (std::uint64_t g = 1; g <= n; ++g) {
      float width = 0.0f;
      switch (mode) {
        case TruncationMode::Start: width = sums[n] - sums[n - g]; break;
        case TruncationMode::Middle: {
          const std::uint64_t p = (2 * g + 2) / 3;
          width = sums[p] + sums[n] - sums[n - (g - p)];
          break;
        }
        default: width = sums[g]; break;
      }
      if (!(width <= room)) break;
      estimate = g;
    }
  }
  estimate = std::min(estimate, n);

  std::optional<Candidate> chosen;
  (void)search_kept(n, estimate, [&](std::uint64_t k) {
    Candidate probe = candidate(k);
    const bool fit = fits(shape(probe, parameters), input.line_clamp, available);
    // The last probe of a search that ends at 0 without a fit is the
    // ellipsis alone, which is the answer then.
    if (fit || k == 0) chosen = std::move(probe);
    return fit;
  });
  // Fitting probes keep more clusters each time, so the last one kept is
  // the answer.
  if (!chosen) foundation::fatal("a fitting candidate was measured");
  return Truncated{true, std::move(chosen->text),
                   std::make_shared<const std::vector<TextRun>>(std::move(chosen->runs))};
}

}  // namespace zeph::elements::text
