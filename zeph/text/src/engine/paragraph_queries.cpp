// What a laid-out paragraph answers: clusters under points and at byte
// offsets, caret geometry, selection rectangles, word, line and hard-line
// boundaries.

#include <algorithm>

#include "engine/segmentation.hpp"
#include "zeph/text/paragraph.hpp"

namespace zeph::text::engine {

ClusterRef Paragraph::reference(std::size_t line, std::size_t item, std::size_t cluster) const {
  const LineItem& owner = data_->lines[line].items[item];
  const LineCluster& found = owner.clusters[cluster];
  return ClusterRef{line,
                    item,
                    cluster,
                    found.text_start,
                    found.text_end,
                    found.x,
                    found.x + found.advance,
                    (owner.bidi_level & 1) != 0,
                    found.hard_break};
}

std::size_t Paragraph::line_at_y(float y) const {
  const auto& lines = data_->lines;
  if (lines.empty()) return 0;
  auto found = std::upper_bound(lines.begin(), lines.end(), y, [](float value, const Line& line) { return value < line.bottom; });
  if (found == lines.end()) return lines.size() - 1;
  return static_cast<std::size_t>(found - lines.begin());
}

std::optional<ClusterHit> Paragraph::cluster_at_point(float x, float y) const {
  if (data_->lines.empty()) return std::nullopt;
  const std::size_t l = line_at_y(y);
  const Line& line = data_->lines[l];
  // Clusters in visual order: left to right.
  std::optional<ClusterRef> first;
  std::optional<ClusterRef> last;
  for (std::size_t i = 0; i < line.items.size(); ++i) {
    const LineItem& item = line.items[i];
    const std::size_t count = item.clusters.size();
    const bool odd = (item.bidi_level & 1) != 0;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t c = odd ? count - 1 - k : k;
      const ClusterRef ref = reference(l, i, c);
      if (!first) first = ref;
      last = ref;
      if (x >= ref.left && x < ref.right) {
        return ClusterHit{ref, x >= ref.left + (ref.right - ref.left) * 0.5f, true};
      }
    }
  }
  if (!first) return std::nullopt;
  if (x < first->left) return ClusterHit{*first, false, false};
  // Past the end, or on a line whose clusters take no room.
  return ClusterHit{*last, x >= last->left, false};
}

std::optional<ClusterRef> Paragraph::cluster_at_index(std::size_t index) const {
  const auto& entries = data_->by_text;
  auto found = std::upper_bound(entries.begin(), entries.end(), index,
                                [](std::size_t value, const ClusterEntry& entry) { return value < entry.text_start; });
  if (found == entries.begin()) return std::nullopt;
  const ClusterEntry& entry = *(found - 1);
  ClusterRef ref = reference(entry.line, entry.item, entry.cluster);
  if (index >= ref.text_end) return std::nullopt;
  return ref;
}

CaretGeometry Paragraph::caret_geometry(CaretPosition caret, float width) const {
  const auto& lines = data_->lines;
  auto at_line_start = [&](std::size_t l) {
    const Line& line = lines[l];
    const float x = (line.base_level & 1) != 0 ? line.x + line.advance : line.x;
    return CaretGeometry{x, x + width, line.top, line.bottom, l};
  };
  auto at_edge = [&](const ClusterRef& ref, bool start_edge) {
    const Line& line = lines[ref.line];
    // The start edge of a left-to-right cluster is its left one.
    const float x = start_edge != ref.rtl ? ref.left : ref.right;
    return CaretGeometry{x, x + width, line.top, line.bottom, ref.line};
  };
  if (lines.empty()) return {};
  const std::size_t index = static_cast<std::size_t>(caret.index);
  if (caret.affinity == CaretAffinity::Upstream && index > 0) {
    if (auto before = cluster_at_index(index - 1); before && !before->hard_break) return at_edge(*before, false);
  }
  if (auto after = cluster_at_index(index)) return at_edge(*after, true);
  // At the end: after the last cluster, unless it ends its line with a
  // forced break, which puts the caret on the line after.
  if (index > 0) {
    if (auto before = cluster_at_index(std::min(index, text_length()) - 1)) {
      if (!before->hard_break) return at_edge(*before, false);
      if (before->line + 1 < lines.size()) return at_line_start(before->line + 1);
    }
  }
  return at_line_start(index == 0 ? 0 : lines.size() - 1);
}

std::vector<SelectionRect> Paragraph::selection_rects(std::size_t start, std::size_t end) const {
  std::vector<SelectionRect> rects;
  if (start >= end) return rects;
  for (std::size_t l = 0; l < data_->lines.size(); ++l) {
    const Line& line = data_->lines[l];
    if (line.text_end <= start || line.text_start >= end) continue;
    std::optional<std::uint8_t> open_level;
    for (const LineItem& item : line.items) {
      const std::size_t count = item.clusters.size();
      const bool odd = (item.bidi_level & 1) != 0;
      for (std::size_t k = 0; k < count; ++k) {
        const LineCluster& cluster = item.clusters[odd ? count - 1 - k : k];
        const bool selected = cluster.text_start < end && start < cluster.text_end && !cluster.hard_break;
        if (!selected) {
          open_level.reset();
          continue;
        }
        const float right = cluster.x + cluster.advance;
        if (open_level && *open_level == item.bidi_level && !rects.empty() && rects.back().right >= cluster.x) {
          rects.back().right = std::max(rects.back().right, right);
        } else {
          rects.push_back({cluster.x, right, l});
          open_level = item.bidi_level;
        }
      }
    }
  }
  return rects;
}

std::size_t Paragraph::next_word_boundary(std::size_t index) const {
  const std::size_t length = text_length();
  if (index >= length) return length;
  const WordCursor words(text());
  WordSegment segment = words.segment_at(index);
  // Inside a word: to its end. Otherwise over white space, then one word.
  if (!segment.space && index > segment.start) return segment.end;
  while (segment.space) {
    if (segment.end >= length) return length;
    segment = words.segment_at(segment.end);
  }
  return segment.end;
}

std::size_t Paragraph::previous_word_boundary(std::size_t index) const {
  index = std::min(index, text_length());
  if (index == 0) return 0;
  const WordCursor words(text());
  WordSegment segment = words.segment_before(index);
  if (!segment.space && index < segment.end) return segment.start;
  while (segment.space) {
    if (segment.start == 0) return 0;
    segment = words.segment_before(segment.start);
  }
  return segment.start;
}

CaretPosition Paragraph::line_start(std::size_t l) const {
  if (data_->lines.empty()) return {};
  l = std::min(l, data_->lines.size() - 1);
  return {data_->lines[l].text_start, CaretAffinity::Downstream};
}

CaretPosition Paragraph::line_end(std::size_t l) const {
  if (data_->lines.empty()) return {};
  l = std::min(l, data_->lines.size() - 1);
  const Line& line = data_->lines[l];
  if (line.hard_break) return {hard_line_range(l).end, CaretAffinity::Downstream};
  // A soft-wrapped line ends where the next begins, on its own side.
  const bool soft = l + 1 < data_->lines.size();
  return {line.text_end, soft && line.text_end > 0 ? CaretAffinity::Upstream : CaretAffinity::Downstream};
}

ByteRange Paragraph::hard_line_range(std::size_t l) const {
  const auto& lines = data_->lines;
  std::size_t first = l;
  while (first > 0 && !lines[first - 1].hard_break) --first;
  std::size_t last = l;
  while (last + 1 < lines.size() && !lines[last].hard_break) ++last;
  std::size_t end = lines[last].text_end;
  if (lines[last].hard_break) {
    // Back over the break character (a CR LF pair is one cluster).
    if (auto ref = cluster_at_index(end - 1); ref && ref->hard_break) end = ref->text_start;
  }
  return {lines[first].text_start, end};
}

CaretPosition Paragraph::hard_line_start(std::size_t index) const {
  if (data_->lines.empty()) return {};
  return {hard_line_range(caret_geometry({index, CaretAffinity::Downstream}).line).start, CaretAffinity::Downstream};
}

CaretPosition Paragraph::hard_line_end(std::size_t index) const {
  if (data_->lines.empty()) return {};
  return {hard_line_range(caret_geometry({index, CaretAffinity::Downstream}).line).end, CaretAffinity::Downstream};
}

ByteRange Paragraph::selection_at_point(SelectionGranularity granularity, float x, float y) const {
  const std::size_t length = text_length();
  if (data_->lines.empty()) return {length, length};
  const std::size_t l = line_at_y(y);
  switch (granularity) {
    case SelectionGranularity::Word: {
      const auto hit = cluster_at_point(x, y);
      if (!hit) return {length, length};
      const WordSegment segment = WordCursor(text()).segment_at(hit->cluster.text_start);
      return {segment.start, segment.end};
    }
    case SelectionGranularity::VisualLine: {
      const Line& line = data_->lines[l];
      std::size_t end = line.text_end;
      if (line.hard_break) end = hard_line_range(l).end;
      return {line.text_start, std::max(end, line.text_start)};
    }
    case SelectionGranularity::HardLine:
      return hard_line_range(l);
  }
  return {length, length};
}

}  // namespace zeph::text::engine
