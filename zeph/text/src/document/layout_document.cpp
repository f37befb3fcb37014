// Document layout: the text cut into paragraphs at hard separators, each
// paragraph laid out (through the caches) and stacked into one result. A
// text without separators is its one paragraph's result.

#include <algorithm>
#include <expected>

#include "document/paragraph_layout.hpp"
#include "foundation/panic.hpp"
#include "state.hpp"
#include "zeph/text/document_layout.hpp"
#include "zeph/text/engine_text_system.hpp"
#include "zeph/text/paragraph.hpp"

namespace zeph::text {

namespace {

using document::ParagraphResult;
using document::ParagraphRun;
using text_system::TextError;

// The byte length of the paragraph separator at `at`, or 0. U+2028 is a
// forced line break inside a paragraph, not a separator.
std::size_t separator_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  switch (byte) {
    case 0x0D:
      return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    case 0x0A:
    case 0x1C:
    case 0x1D:
    case 0x1E:
      return 1;
    case 0xC2:
      return at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85 ? 2 : 0;
    case 0xE2:
      return at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
                     static_cast<unsigned char>(text[at + 2]) == 0xA9
                 ? 3
                 : 0;
    default:
      return 0;
  }
}

std::vector<ParagraphRange> split_paragraphs(std::string_view text) {
  std::vector<ParagraphRange> paragraphs;
  std::uint64_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = separator_at(text, at);
    if (length == 0) {
      ++at;
      continue;
    }
    paragraphs.push_back({{start, at}, {at, at + length}});
    at += length;
    start = at;
  }
  paragraphs.push_back({{start, text.size()}, {text.size(), text.size()}});
  return paragraphs;
}

// The document's runs that intersect [start, end), cut to it.
std::vector<ParagraphRun> slice_runs(const std::vector<DocumentRun>& runs, const std::vector<std::uint64_t>& run_starts,
                                     std::uint64_t start, std::uint64_t end) {
  std::vector<ParagraphRun> sliced;
  if (runs.empty()) return sliced;
  // The run holding `start`: the last one starting at or before it.
  auto first = std::upper_bound(run_starts.begin(), run_starts.end(), start);
  std::size_t index = first == run_starts.begin() ? 0 : static_cast<std::size_t>(first - run_starts.begin()) - 1;
  for (std::size_t at = index; at < runs.size() && run_starts[at] < end; ++at) {
    const std::uint64_t from = std::max(run_starts[at], start);
    const std::uint64_t to = std::min(run_starts[at] + runs[at].length, end);
    if (to > from) sliced.push_back({to - from, at});
  }
  if (sliced.empty()) {
    // An empty paragraph keeps the run it sits in (the last one past the
    // end) so that its line measures with that run's font.
    sliced.push_back({0, std::min(index, runs.size() - 1)});
  }
  return sliced;
}

// Items of a sorted range list that intersect [start, end), in the
// paragraph's offsets.
template <class Item>
std::vector<Item> slice_ranges(const std::vector<Item>& items, std::uint64_t start, std::uint64_t end) {
  std::vector<Item> sliced;
  for (const Item& item : items) {
    if (item.start >= end) break;
    const std::uint64_t from = std::max(item.start, start);
    const std::uint64_t to = std::min(item.end, end);
    if (to <= from) continue;
    Item copy = item;
    copy.start = from - start;
    copy.end = to - start;
    sliced.push_back(copy);
  }
  return sliced;
}

// The whole document's result before paint styles are applied.
struct DocumentResult {
  std::shared_ptr<const ParagraphResult> single;
  std::vector<GlyphRunFragment> runs;
  std::shared_ptr<const LaidOutText> laid_out;
  std::vector<VisualLineSpan> lines;
  float ascent = 0.0f;
  float descent = 0.0f;
  std::vector<InlineVisualLine> inline_lines;
  std::vector<PlacedInlineBox> inline_boxes;
  std::vector<ExtraRange> extra_ranges;
  geometry::Size<float> size;
};

// Copies the paragraph's runs with their document run and paint style.
void append_runs(std::vector<GlyphRunFragment>& out, const ParagraphResult& paragraph,
                 const std::vector<ParagraphRun>& runs, const ValidatedDocument& document) {
  for (const GlyphRunFragment& run : paragraph.runs) {
    GlyphRunFragment copy = run;
    copy.source_run = run.source_run < runs.size() ? runs[run.source_run].document_run : 0;
    if (copy.source_run < document.runs.size()) copy.paint = document.runs[copy.source_run].paint;
    out.push_back(std::move(copy));
  }
}

std::expected<DocumentResult, TextError> layout(EngineTextSystem& text_system, const ValidatedDocument& document,
                                                const ValidatedInlineDocument* inline_document) {
  static const std::vector<InlineBoxRequest> kNoBoxes;
  static const std::vector<DirectionSpan> kNoSpans;
  static const std::vector<ExtraRange> kNoRanges;
  const auto& boxes = inline_document ? inline_document->inline_boxes : kNoBoxes;
  const auto& spans = inline_document ? inline_document->direction_spans : kNoSpans;
  const auto& extras = inline_document ? inline_document->extra_ranges : kNoRanges;
  const std::optional<float> line_height = inline_document ? inline_document->line_height : std::nullopt;
  const std::string_view text = document.text;

  std::vector<std::uint64_t> run_starts;
  std::uint64_t offset = 0;
  for (const DocumentRun& run : document.runs) {
    run_starts.push_back(offset);
    offset += run.length;
  }

  const std::vector<ParagraphRange> ranges = split_paragraphs(text);
  DocumentResult result;
  std::vector<ParagraphLayout> paragraphs;
  float block_offset = 0.0f;
  std::uint64_t lines_before = 0;
  bool any = false;
  for (std::size_t p = 0; p < ranges.size(); ++p) {
    const ParagraphRange& range = ranges[p];
    const std::uint64_t start = range.content.start;
    const std::uint64_t end = range.content.end;
    const bool last = p + 1 == ranges.size();
    const std::uint64_t paragraph_end = range.separator.end;
    const std::uint64_t previous_end = p == 0 ? 0 : ranges[p - 1].separator.end;

    const std::vector<ParagraphRun> runs = slice_runs(document.runs, run_starts, start, end);
    std::vector<InlineBoxRequest> paragraph_boxes;
    for (const InlineBoxRequest& box : boxes) {
      // A box at the very end of the text goes to the last paragraph.
      const bool here = (box.index >= previous_end && box.index < paragraph_end) || (last && box.index >= paragraph_end);
      if (!here) continue;
      InlineBoxRequest copy = box;
      // An index past the text stays past the paragraph, which refuses it.
      copy.index = box.index > text.size() ? box.index - start : std::min(box.index, end) - start;
      paragraph_boxes.push_back(copy);
    }
    const std::vector<DirectionSpan> paragraph_spans = slice_ranges(spans, start, end);

    const document::ParagraphRequest request{document, text.substr(start, end - start), runs, paragraph_boxes,
                                             paragraph_spans, line_height};
    auto laid = document::layout_paragraph(text_system, request);
    if (!laid) return std::unexpected(laid.error());
    const ParagraphResult& paragraph = **laid;

    if (ranges.size() == 1) {
      result.single = *laid;
      append_runs(result.runs, paragraph, runs, document);
      result.laid_out = paragraph.laid_out;
      result.lines = paragraph.lines;
      result.ascent = paragraph.ascent;
      result.descent = paragraph.descent;
      result.inline_lines = paragraph.inline_lines;
      result.inline_boxes = paragraph.inline_boxes;
      result.extra_ranges = slice_ranges(extras, 0, text.size());
      result.size = paragraph.size;
      return result;
    }

    const std::uint64_t runs_before = result.runs.size();
    append_runs(result.runs, paragraph, runs, document);
    for (VisualLineSpan span : paragraph.lines) {
      span.start += start;
      span.end += start;
      span.first_run += runs_before;
      span.last_run += runs_before;
      result.lines.push_back(span);
    }
    for (InlineVisualLine line : paragraph.inline_lines) {
      line.origin.y += block_offset;
      result.inline_lines.push_back(line);
    }
    for (PlacedInlineBox box : paragraph.inline_boxes) {
      box.origin.y += block_offset;
      result.inline_boxes.push_back(box);
    }
    for (ExtraRange extra : slice_ranges(extras, start, end)) {
      extra.start += start;
      extra.end += start;
      result.extra_ranges.push_back(extra);
    }
    result.ascent = any ? std::max(result.ascent, paragraph.ascent) : paragraph.ascent;
    result.descent = any ? std::max(result.descent, paragraph.descent) : paragraph.descent;
    any = true;

    // The separator's box on the paragraph's last line.
    const float w = (paragraph.ascent + paragraph.descent) * 0.25f;
    std::pair<float, float> newline{0.0f, 0.0f};
    if (!paragraph.inline_lines.empty()) {
      const InlineVisualLine& line = paragraph.inline_lines.back();
      newline = paragraph.rtl ? std::pair{line.origin.x - w, line.origin.x}
                              : std::pair{line.origin.x + line.size.width, line.origin.x + line.size.width + w};
    }
    paragraphs.push_back({paragraph.laid_out, range, lines_before, newline, block_offset});
    lines_before += paragraph.laid_out->line_count();
    block_offset += paragraph.size.height;
    result.size.width = std::max(result.size.width, paragraph.size.width);
    result.size.height = block_offset;
  }

  std::vector<TextRange> graphemes;
  for (const engine::ByteRange& range : engine::grapheme_ranges(text)) graphemes.push_back({range.start, range.end});
  result.laid_out = std::make_shared<const EngineDocumentLayout>(std::move(paragraphs), std::move(graphemes), result.size);
  return result;
}

LineRunLayout line_run_layout_of(DocumentResult&& result) {
  LineRunLayout layout;
  layout.runs = std::move(result.runs);
  layout.laid_out = std::move(result.laid_out);
  layout.lines = std::move(result.lines);
  layout.ascent = result.ascent;
  layout.descent = result.descent;
  return layout;
}

// Where an inline document's lines are anchored: from its first line's
// extent and direction, by the alignment.
float anchor_x(std::uint8_t alignment, const InlineVisualLine& line, bool rtl) {
  const float right_end = line.origin.x + line.size.width;
  switch (alignment) {
    case 0:
      return rtl ? right_end : 0.0f;
    case 1:
      return rtl ? 0.0f : right_end;
    case 3:
      return line.origin.x + line.size.width * 0.5f;
    case 4:
      return right_end;
    default:
      return 0.0f;
  }
}

}  // namespace

LineRunLayout EngineTextSystem::layout_document(const ValidatedDocument& document) {
  auto result = layout(*this, document, nullptr);
  if (!result) foundation::fatal("engine failed to lay out a validated document: " + result.error().full_text());
  return line_run_layout_of(std::move(*result));
}

PositionedTextLayout EngineTextSystem::layout_inline_document(const ValidatedInlineDocument& document) {
  auto result = layout(*this, document.document, &document);
  if (!result) foundation::fatal("engine failed to lay out a validated inline document: " + result.error().full_text());
  PositionedTextLayout positioned;
  positioned.lines = result->inline_lines;
  positioned.size = result->size;
  positioned.inline_boxes = std::move(result->inline_boxes);
  positioned.extra_ranges = std::move(result->extra_ranges);
  if (!positioned.lines.empty()) {
    const bool rtl = !result->lines.empty() && result->lines.front().rtl;
    positioned.x_offset = anchor_x(document.document.alignment, positioned.lines.front(), rtl);
  }
  positioned.runs = std::make_shared<const LineRunLayout>(line_run_layout_of(std::move(*result)));
  return positioned;
}

EngineTextSystem::LayoutWork EngineTextSystem::layout_work() const {
  return {state_->shapings.load(), state_->line_breaks.load()};
}

}  // namespace zeph::text
