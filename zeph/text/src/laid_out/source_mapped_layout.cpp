// Laid-out text queries in source offsets over an inner layout in backend
// offsets: every index goes in through s2b and comes out through b2s, and
// moves step over inserted control characters.

#include <algorithm>
#include <cmath>

#include "zeph/text/source_map.hpp"

namespace zeph::text {

SourceMappedLayout::SourceMappedLayout(std::uint64_t source_len, SourceMap map, std::shared_ptr<const LaidOutText> inner)
    : source_len_(source_len), map_(std::move(map)), inner_(std::move(inner)) {}

std::string SourceMappedLayout::debug_description() const {
  return "SourceMappedLayout { source_len: " + std::to_string(source_len_) + ", map: " + map_.debug_description() +
         ", inner: " + inner_->debug_description() + " }";
}

std::uint64_t SourceMappedLayout::len() const { return source_len_; }
std::uint64_t SourceMappedLayout::line_count() const { return inner_->line_count(); }
geometry::Size<float> SourceMappedLayout::layout_size() const { return inner_->layout_size(); }

IndexAtPoint SourceMappedLayout::index_at_point(float x, float y, float line_height) const {
  const IndexAtPoint inner = inner_->index_at_point(x, y, line_height);
  return {inner.exact, map_.b2s(inner.index)};
}

CaretAtPoint SourceMappedLayout::caret_at_point(float x, float y, float line_height) const {
  const CaretAtPoint inner = inner_->caret_at_point(x, y, line_height);
  const std::uint64_t mapped = map_.b2s(inner.caret.index);
  if (inner_->len() == source_len_) return {inner.outside, {mapped, inner.caret.affinity}};
  if (source_len_ == 0) return {inner.outside, {0, CaretAffinity::Downstream}};
  if (mapped != 0 && mapped != source_len_) return {inner.outside, {mapped, inner.caret.affinity}};
  // At either end the marks around the text may sit anywhere on the line:
  // take whichever end of the source is nearer the point.
  const auto start = inner_->caret_bounds(map_.s2b(0), CaretAffinity::Downstream, line_height);
  const auto end = inner_->caret_bounds(map_.s2b(source_len_), CaretAffinity::Upstream, line_height);
  if (start && end) {
    auto distance = [&](const TextBounds& bounds) { return std::hypot(bounds.origin.x - x, bounds.origin.y - y); };
    if (distance(*end) < distance(*start)) return {inner.outside, {source_len_, CaretAffinity::Upstream}};
    return {inner.outside, {0, CaretAffinity::Downstream}};
  }
  return {inner.outside, {mapped, mapped != 0 ? CaretAffinity::Upstream : CaretAffinity::Downstream}};
}

std::optional<TextBounds> SourceMappedLayout::caret_bounds(std::uint64_t index, CaretAffinity affinity, float line_height) const {
  return inner_->caret_bounds(map_.s2b(index), affinity, line_height);
}

CaretPosition SourceMappedLayout::snap_caret(std::uint64_t index, CaretAffinity affinity) const {
  const CaretPosition inner = inner_->snap_caret(map_.s2b(index), affinity);
  return {map_.b2s(inner.index), inner.affinity};
}

std::optional<CaretPosition> SourceMappedLayout::step(std::uint64_t index, CaretAffinity affinity, bool forward) const {
  const std::uint64_t from = std::min(index, source_len_);
  CaretPosition at{map_.s2b(index), affinity};
  const std::uint64_t limit = inner_->len() + 1;
  for (std::uint64_t steps = 0; steps < limit; ++steps) {
    const auto moved = inner_->visual_move(at.index, at.affinity, forward);
    if (!moved) return std::nullopt;
    const std::uint64_t mapped = map_.b2s(moved->index);
    if (mapped != from) return CaretPosition{mapped, moved->affinity};
    at = *moved;
  }
  return std::nullopt;
}

std::optional<CaretPosition> SourceMappedLayout::visual_move(std::uint64_t index, CaretAffinity affinity, bool forward) const {
  return step(index, affinity, forward);
}

std::vector<TextBounds> SourceMappedLayout::selection_bounds(std::uint64_t start, std::uint64_t end, float line_height) const {
  return inner_->selection_bounds(map_.s2b(start), map_.s2b(end), line_height);
}

std::optional<std::vector<RangeLineBox>> SourceMappedLayout::range_line_boxes(std::uint64_t start, std::uint64_t end) const {
  if (start >= end) return std::nullopt;
  return inner_->range_line_boxes(map_.s2b(start), map_.s2b(end));
}

std::vector<std::vector<RangeLineBox>> SourceMappedLayout::ranges_line_boxes(std::span<const TextRange> ranges) const {
  std::vector<TextRange> mapped;
  mapped.reserve(ranges.size());
  for (const TextRange& range : ranges) mapped.push_back({map_.s2b(range.start), map_.s2b(range.end)});
  return inner_->ranges_line_boxes(mapped);
}

std::optional<TextRange> SourceMappedLayout::previous_grapheme(std::uint64_t index) const {
  std::uint64_t at = map_.s2b(index);
  const std::uint64_t limit = inner_->len() + 1;
  for (std::uint64_t steps = 0; steps < limit; ++steps) {
    const auto range = inner_->previous_grapheme(at);
    if (!range) return std::nullopt;
    const TextRange mapped{map_.b2s(range->start), map_.b2s(range->end)};
    if (mapped.start < mapped.end) return mapped;
    at = range->start;
  }
  return std::nullopt;
}

std::optional<TextRange> SourceMappedLayout::next_grapheme(std::uint64_t index) const {
  std::uint64_t at = map_.s2b(index);
  const std::uint64_t limit = inner_->len() + 1;
  for (std::uint64_t steps = 0; steps < limit; ++steps) {
    const auto range = inner_->next_grapheme(at);
    if (!range) return std::nullopt;
    const TextRange mapped{map_.b2s(range->start), map_.b2s(range->end)};
    if (mapped.start < mapped.end) return mapped;
    at = range->end;
  }
  return std::nullopt;
}

MovedCaret SourceMappedLayout::move_caret(std::uint64_t index, CaretAffinity affinity, CaretMovement movement,
                                          std::optional<float> preferred_x) const {
  const auto direction = static_cast<std::uint8_t>(movement.direction);
  if (movement.unit == CaretMovementUnit::Visual && (direction == 0 || direction == 1)) {
    if (auto moved = step(index, affinity, direction == 1)) return {std::nullopt, *moved};
    return {std::nullopt, {index, affinity}};
  }
  const MovedCaret inner = inner_->move_caret(map_.s2b(index), affinity, movement, preferred_x);
  return {inner.preferred_x, {map_.b2s(inner.caret.index), inner.caret.affinity}};
}

TextRange SourceMappedLayout::range_at_point(std::uint8_t granularity, float x, float y, float line_height) const {
  const TextRange inner = inner_->range_at_point(granularity, x, y, line_height);
  return {map_.b2s(inner.start), map_.b2s(inner.end)};
}

}  // namespace zeph::text
