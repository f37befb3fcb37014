// A document's queries: find the paragraph by byte index (a binary search
// over content starts) or by line (over first lines), ask it in its own
// offsets and lines, shift the answer back, and cross into the
// neighbouring paragraph where a move runs off one.

#include "zeph/text/document_layout.hpp"

#include <algorithm>
#include <limits>

namespace zeph::text {

namespace {

std::uint64_t saturating_line(float y) {
  if (!(y > 0.0f)) return 0;
  if (y >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(y);
}

std::string range_string(const TextRange& range) { return std::to_string(range.start) + ".." + std::to_string(range.end); }

}  // namespace

EngineDocumentLayout::EngineDocumentLayout(std::vector<ParagraphLayout> paragraphs, std::vector<TextRange> graphemes,
                                           geometry::Size<float> size)
    : paragraphs_(std::move(paragraphs)), graphemes_(std::move(graphemes)), size_(size) {}

std::string EngineDocumentLayout::debug_description() const {
  std::string out = "EngineDocumentLayout { paragraphs: [";
  for (std::size_t p = 0; p < paragraphs_.size(); ++p) {
    const ParagraphLayout& paragraph = paragraphs_[p];
    out += (p > 0 ? ", " : "") + std::string("ParagraphLayout { native: ") + paragraph.native->debug_description() +
           ", source: ParagraphRange { content: " + range_string(paragraph.source.content) +
           ", separator: " + range_string(paragraph.source.separator) +
           " }, first_line: " + std::to_string(paragraph.first_line) + ", newline: " +
           std::to_string(paragraph.newline.first) + ".." + std::to_string(paragraph.newline.second) +
           ", block_offset: " + std::to_string(paragraph.block_offset) + " }";
  }
  out += "], size: (" + std::to_string(size_.width) + ", " + std::to_string(size_.height) + "), graphemes: [";
  for (std::size_t i = 0; i < graphemes_.size(); ++i) out += (i > 0 ? ", " : "") + range_string(graphemes_[i]);
  return out + "] }";
}

std::uint64_t EngineDocumentLayout::len() const { return paragraphs_.back().source.separator.end; }

std::uint64_t EngineDocumentLayout::line_count() const {
  return paragraphs_.back().first_line + paragraphs_.back().native->line_count();
}

geometry::Size<float> EngineDocumentLayout::layout_size() const { return size_; }

std::size_t EngineDocumentLayout::paragraph_by_index(std::uint64_t index) const {
  auto after = std::upper_bound(paragraphs_.begin(), paragraphs_.end(), index,
                                [](std::uint64_t value, const ParagraphLayout& p) { return value < p.source.content.start; });
  return after == paragraphs_.begin() ? 0 : static_cast<std::size_t>(after - paragraphs_.begin() - 1);
}

std::uint64_t EngineDocumentLayout::local_index(std::size_t paragraph, std::uint64_t index) const {
  const ParagraphLayout& p = paragraphs_[paragraph];
  const std::uint64_t local = index > p.source.content.start ? index - p.source.content.start : 0;
  return std::min(local, p.native->len());
}

std::pair<std::size_t, float> EngineDocumentLayout::paragraph_by_position(float y, float line_height) const {
  const std::uint64_t line = line_number_at(y, line_height);
  auto after = std::upper_bound(paragraphs_.begin(), paragraphs_.end(), line,
                                [](std::uint64_t value, const ParagraphLayout& p) { return value < p.first_line; });
  const std::size_t found = after == paragraphs_.begin() ? 0 : static_cast<std::size_t>(after - paragraphs_.begin() - 1);
  return {found, y - static_cast<float>(paragraphs_[found].first_line) * line_height};
}

IndexAtPoint EngineDocumentLayout::index_at_point(float x, float y, float line_height) const {
  const auto [p, local_y] = paragraph_by_position(y, line_height);
  const IndexAtPoint inner = paragraphs_[p].native->index_at_point(x, local_y, line_height);
  return {inner.exact, inner.index + paragraphs_[p].source.content.start};
}

CaretAtPoint EngineDocumentLayout::caret_at_point(float x, float y, float line_height) const {
  const auto [p, local_y] = paragraph_by_position(y, line_height);
  const CaretAtPoint inner = paragraphs_[p].native->caret_at_point(x, local_y, line_height);
  return {inner.outside, {inner.caret.index + paragraphs_[p].source.content.start, inner.caret.affinity}};
}

std::optional<TextBounds> EngineDocumentLayout::caret_bounds(std::uint64_t index, CaretAffinity affinity, float line_height) const {
  if (index > len()) return std::nullopt;
  const std::size_t p = paragraph_by_index(index);
  auto bounds = paragraphs_[p].native->caret_bounds(local_index(p, index), affinity, line_height);
  if (bounds) bounds->origin.y += static_cast<float>(paragraphs_[p].first_line) * line_height;
  return bounds;
}

CaretPosition EngineDocumentLayout::snap_caret(std::uint64_t index, CaretAffinity affinity) const {
  const std::size_t p = paragraph_by_index(index);
  const CaretPosition inner = paragraphs_[p].native->snap_caret(local_index(p, index), affinity);
  return {inner.index + paragraphs_[p].source.content.start, inner.affinity};
}

std::optional<CaretPosition> EngineDocumentLayout::cross(std::size_t paragraph, bool forward) const {
  if (forward ? paragraph + 1 >= paragraphs_.size() : paragraph == 0) return std::nullopt;
  const ParagraphLayout& next = paragraphs_[forward ? paragraph + 1 : paragraph - 1];
  constexpr float kFar = std::numeric_limits<float>::max();
  const CaretAtPoint caret =
      forward ? next.native->caret_at_point(-kFar, 0.5f, 1.0f)
              : next.native->caret_at_point(kFar, static_cast<float>(next.native->line_count()) - 0.5f, 1.0f);
  return CaretPosition{caret.caret.index + next.source.content.start, caret.caret.affinity};
}

std::optional<CaretPosition> EngineDocumentLayout::visual_move(std::uint64_t index, CaretAffinity affinity, bool forward) const {
  const std::size_t p = paragraph_by_index(index);
  if (auto moved = paragraphs_[p].native->visual_move(local_index(p, index), affinity, forward)) {
    return CaretPosition{moved->index + paragraphs_[p].source.content.start, moved->affinity};
  }
  return cross(p, forward);
}

std::vector<TextBounds> EngineDocumentLayout::selection_bounds(std::uint64_t start, std::uint64_t end, float line_height) const {
  std::vector<TextBounds> bounds;
  if (start >= end) return bounds;
  for (const ParagraphLayout& paragraph : paragraphs_) {
    const TextRange& content = paragraph.source.content;
    const std::uint64_t from = std::max(start, content.start);
    const std::uint64_t to = std::min(end, content.end);
    const float shift = static_cast<float>(paragraph.first_line) * line_height;
    if (from < to) {
      for (TextBounds rect : paragraph.native->selection_bounds(from - content.start, to - content.start, line_height)) {
        rect.origin.y += shift;
        bounds.push_back(rect);
      }
    }
    const TextRange& separator = paragraph.source.separator;
    if (std::max(start, separator.start) < std::min(end, separator.end)) {
      const auto last_line = static_cast<float>(paragraph.first_line + paragraph.native->line_count() - 1);
      const float top = last_line * line_height;
      const float bottom = (last_line + 1.0f) * line_height;
      bounds.push_back({{paragraph.newline.first, top}, {paragraph.newline.second - paragraph.newline.first, bottom - top}});
    }
  }
  return bounds;
}

std::optional<std::vector<RangeLineBox>> EngineDocumentLayout::range_line_boxes(std::uint64_t start, std::uint64_t end) const {
  if (start >= end) return std::nullopt;
  const TextRange range{start, end};
  return std::move(ranges_line_boxes(std::span<const TextRange>(&range, 1)).front());
}

std::vector<std::vector<RangeLineBox>> EngineDocumentLayout::ranges_line_boxes(std::span<const TextRange> ranges) const {
  struct Pending {
    std::size_t range;
    TextRange local;
  };
  std::vector<std::vector<Pending>> pending(paragraphs_.size());
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    const TextRange& range = ranges[r];
    if (range.start >= range.end) continue;
    for (std::size_t p = paragraph_by_index(range.start);
         p < paragraphs_.size() && paragraphs_[p].source.content.start < range.end; ++p) {
      const TextRange& content = paragraphs_[p].source.content;
      const std::uint64_t from = std::max(range.start, content.start);
      const std::uint64_t to = std::min(range.end, content.end);
      if (from < to) pending[p].push_back({r, {from - content.start, to - content.start}});
    }
  }
  std::vector<std::vector<RangeLineBox>> result(ranges.size());
  for (std::size_t p = 0; p < paragraphs_.size(); ++p) {
    if (pending[p].empty()) continue;
    std::vector<TextRange> local;
    for (const Pending& entry : pending[p]) local.push_back(entry.local);
    const auto answers = paragraphs_[p].native->ranges_line_boxes(local);
    for (std::size_t i = 0; i < answers.size() && i < pending[p].size(); ++i) {
      for (RangeLineBox box : answers[i]) {
        box.bounds.origin.y += paragraphs_[p].block_offset;
        box.line += paragraphs_[p].first_line;
        result[pending[p][i].range].push_back(box);
      }
    }
  }
  return result;
}

std::optional<TextRange> EngineDocumentLayout::previous_grapheme(std::uint64_t index) const {
  for (auto it = graphemes_.rbegin(); it != graphemes_.rend(); ++it) {
    if (it->start < index) return *it;
  }
  return std::nullopt;
}

std::optional<TextRange> EngineDocumentLayout::next_grapheme(std::uint64_t index) const {
  for (const TextRange& range : graphemes_) {
    if (range.end > index) return range;
  }
  return std::nullopt;
}

MovedCaret EngineDocumentLayout::move_caret(std::uint64_t index, CaretAffinity affinity, CaretMovement movement,
                                            std::optional<float> preferred_x) const {
  const CaretPosition normal = snap_caret(index, affinity);
  const auto unit = static_cast<std::uint8_t>(movement.unit);
  const auto direction = static_cast<std::uint8_t>(movement.direction);
  if (unit == 4) {
    CaretPosition target = normal;
    if (direction == 4) target = {0, CaretAffinity::Downstream};
    if (direction == 5) target = {len(), CaretAffinity::Upstream};
    return {std::nullopt, snap_caret(target.index, target.affinity)};
  }
  if (unit == 0 && (direction == 0 || direction == 1)) {
    return {std::nullopt, visual_move(normal.index, normal.affinity, direction == 1).value_or(normal)};
  }
  if (unit == 2 && (direction == 2 || direction == 3)) {
    const auto bounds = caret_bounds(normal.index, normal.affinity, 1.0f);
    const std::uint64_t current = bounds ? saturating_line(bounds->origin.y) : 0;
    const bool up = direction == 2;
    if ((up && current == 0) || (!up && current + 1 >= line_count())) {
      const std::uint64_t edge = up ? 0 : len();
      return {preferred_x, snap_caret(edge, normal.affinity)};
    }
    const std::uint64_t target = up ? current - 1 : current + 1;
    const float x = preferred_x.value_or(bounds ? bounds->origin.x : 0.0f);
    const float y = static_cast<float>(target) + 0.5f;
    const auto [p, local_y] = paragraph_by_position(y, 1.0f);
    const CaretAtPoint caret = paragraphs_[p].native->caret_at_point(x, local_y, 1.0f);
    return {x, {caret.caret.index + paragraphs_[p].source.content.start, caret.caret.affinity}};
  }
  const std::size_t p = paragraph_by_index(normal.index);
  const ParagraphLayout& paragraph = paragraphs_[p];
  const std::uint64_t local = local_index(p, normal.index);
  const MovedCaret moved = paragraph.native->move_caret(local, normal.affinity, movement, preferred_x);
  if (direction == 0 || direction == 1) {
    const auto after = paragraph.native->caret_bounds(moved.caret.index, moved.caret.affinity, 1.0f);
    const auto before = paragraph.native->caret_bounds(local, normal.affinity, 1.0f);
    const bool still = (!after && !before) ||
                       (after && before && after->origin.x == before->origin.x && after->origin.y == before->origin.y &&
                        after->size.width == before->size.width && after->size.height == before->size.height);
    if (still) {
      if (auto crossed = cross(p, direction == 1)) return {moved.preferred_x, *crossed};
    }
  }
  return {moved.preferred_x, {moved.caret.index + paragraph.source.content.start, moved.caret.affinity}};
}

TextRange EngineDocumentLayout::range_at_point(std::uint8_t granularity, float x, float y, float line_height) const {
  const auto [p, local_y] = paragraph_by_position(y, line_height);
  const ParagraphLayout& paragraph = paragraphs_[p];
  const TextRange inner = paragraph.native->range_at_point(granularity, x, local_y, line_height);
  TextRange range{inner.start + paragraph.source.content.start, inner.end + paragraph.source.content.start};
  if (granularity != 0 && range.end == paragraph.source.content.end) range.end = paragraph.source.separator.end;
  return range;
}

}  // namespace zeph::text
