// A paragraph's laid-out text queries over the engine's laid-out
// paragraph: hit tests, carets, the lazily built caret stops and
// graphemes, selection rectangles and line boxes of many ranges at once.

#include "zeph/text/engine_layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/debug_text.hpp"
#include "zeph/total_order.hpp"

namespace zeph::text {

namespace {

std::uint64_t caret_key(CaretPosition caret) {
  return (caret.index << 1) | static_cast<std::uint64_t>(caret.affinity);
}

// Visits a line's clusters in visual order with the running x.
template <class Visit>
void for_each_visual_cluster(const engine::Line& line, Visit&& visit) {
  for (const engine::LineItem& item : line.items) {
    const bool odd = (item.bidi_level & 1) != 0;
    const std::size_t count = item.clusters.size();
    float x = item.x;
    for (std::size_t k = 0; k < count; ++k) {
      const engine::LineCluster& cluster = item.clusters[odd ? count - 1 - k : k];
      const float before = x;
      x += cluster.advance;
      visit(cluster, odd, before, x);
    }
  }
}

}  // namespace

EngineLayout::EngineLayout(engine::Paragraph layout) : EngineLayout(layout, inline_lines_of(layout)) {}

EngineLayout::EngineLayout(engine::Paragraph layout, std::vector<InlineVisualLine> inline_lines)
    : layout_(std::move(layout)), inline_lines_(std::move(inline_lines)) {
  if (inline_lines_.empty()) inline_lines_.push_back({});
}

std::vector<InlineVisualLine> EngineLayout::inline_lines_of(const engine::Paragraph& layout) {
  std::vector<InlineVisualLine> lines;
  for (const engine::Line& line : layout.lines()) {
    lines.push_back({{line.x, line.top}, {line.width, line.bottom - line.top}, line.baseline - line.top});
  }
  return lines;
}

const std::vector<TextRange>& EngineLayout::graphemes() const {
  std::call_once(graphemes_once_, [&] {
    for (const engine::ByteRange& range : engine::grapheme_ranges(text())) graphemes_.push_back({range.start, range.end});
  });
  return graphemes_;
}

const EngineCaretStops& EngineLayout::caret_stops() const {
  std::call_once(caret_stops_once_, [&] {
    ++caret_stop_builds_;
    std::vector<bool> boundaries(len() + 1, false);
    boundaries[0] = true;
    for (const TextRange& range : graphemes()) boundaries[range.end] = true;
    EngineCaretStops& built = caret_stops_;
    built.by_caret.reserve(2 * len() + 2);
    auto add = [&](double block, double x, CaretPosition caret) {
      if (caret.index >= boundaries.size() || !boundaries[caret.index]) return;
      if (!built.stops.empty() && approximately_equal(built.stops.back().block, block) &&
          approximately_equal(built.stops.back().inline_, x)) {
        built.by_caret.try_emplace(caret_key(caret), built.stops.size() - 1);
        return;
      }
      built.stops.push_back({block, x, caret});
      built.by_caret.try_emplace(caret_key(caret), built.stops.size() - 1);
    };
    for (const engine::Line& line : layout_.lines()) {
      for_each_visual_cluster(line, [&](const engine::LineCluster& cluster, bool rtl, float before, float after) {
        const CaretPosition start{cluster.text_start, CaretAffinity::Downstream};
        const CaretPosition end{cluster.text_end, CaretAffinity::Upstream};
        add(line.top, before, rtl ? end : start);
        add(line.top, after, rtl ? start : end);
      });
    }
    if (built.stops.empty()) {
      const CaretPosition caret = snap_caret(len(), CaretAffinity::Downstream);
      const auto geometry = layout_.caret_geometry(caret);
      built.stops.push_back({geometry.top, geometry.left, caret});
      built.by_caret.emplace(caret_key(caret), 0);
    }
  });
  return caret_stops_;
}

std::string EngineLayout::debug_description() const {
  std::string out = "EngineLayout { layout: Paragraph { lines: [";
  for (std::size_t l = 0; l < layout_.lines().size(); ++l) {
    const engine::Line& line = layout_.lines()[l];
    if (l > 0) out += ", ";
    out += "Line { text: " + std::to_string(line.text_start) + ".." + std::to_string(line.text_end) +
           ", top: " + std::to_string(line.top) + ", bottom: " + std::to_string(line.bottom) +
           ", x: " + std::to_string(line.x) + ", advance: " + std::to_string(line.advance) +
           ", hard_break: " + (line.hard_break ? "true" : "false") + ", runs: " + std::to_string(line.items.size()) + " }";
  }
  out += "], width: " + std::to_string(layout_.width()) + ", height: " + std::to_string(layout_.height()) +
         ", inline_boxes: " + std::to_string(layout_.inline_box_count()) + ", text_length: " +
         std::to_string(layout_.text_length()) + " }, inline_lines: [";
  for (std::size_t i = 0; i < inline_lines_.size(); ++i) out += (i > 0 ? ", " : "") + debug_string(inline_lines_[i]);
  out += "], text: " + foundation::debug_quoted(text()) + ", caret_stops: [";
  const EngineCaretStops& built = caret_stops();
  for (std::size_t i = 0; i < built.stops.size(); ++i) {
    const EngineCaretStop& stop = built.stops[i];
    out += (i > 0 ? ", " : "") + std::string("EngineCaretStop { caret: ") + debug_string(stop.caret) +
           ", block: " + std::to_string(stop.block) + ", inline: " + std::to_string(stop.inline_) + " }";
  }
  out += "], graphemes: [";
  const auto& ranges = graphemes();
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    out += (i > 0 ? ", " : "") + std::to_string(ranges[i].start) + ".." + std::to_string(ranges[i].end);
  }
  out += "]";
  out += " }";
  return out;
}

std::uint64_t EngineLayout::len() const { return text().size(); }

std::uint64_t EngineLayout::line_count() const { return layout_.lines().size(); }

geometry::Size<float> EngineLayout::layout_size() const {
  const bool has_content = !text().empty() || layout_.inline_box_count() > 0;
  return {has_content ? layout_.width() : 0.0f, layout_.height()};
}

float EngineLayout::engine_y(float y, float line_height) const {
  const std::uint64_t line = line_number_at(y, line_height);
  const auto& lines = layout_.lines();
  if (line < lines.size()) return (lines[line].top + lines[line].bottom) * 0.5f;
  return layout_.height();
}

bool EngineLayout::inside_line(float x, float y, float line_height) const {
  if (text().empty() || std::signbit(y) || !(line_height > 0.0f)) return false;
  const std::uint64_t number = line_number_at(y, line_height);
  if (number >= layout_.lines().size()) return false;
  const engine::Line& line = layout_.lines()[number];
  return x >= line.x && x < line.x + line.advance;
}

CaretPosition EngineLayout::nearest_caret(float x, float y) const {
  const auto hit = layout_.cluster_at_point(x, y);
  if (!hit) return {len(), CaretAffinity::Downstream};
  const engine::ClusterRef& cluster = hit->cluster;
  const CaretPosition start{cluster.text_start, CaretAffinity::Downstream};
  const CaretPosition end{cluster.text_end, CaretAffinity::Upstream};
  // Never after a line's own forced break, whichever way the line reads.
  if (cluster.hard_break) return start;
  if (!cluster.rtl) return hit->right_half ? end : start;
  return hit->right_half ? start : end;
}

IndexAtPoint EngineLayout::index_at_point(float x, float y, float line_height) const {
  const float at = engine_y(y, line_height);
  if (inside_line(x, y, line_height)) {
    if (auto hit = layout_.cluster_at_point(x, at); hit && hit->inside) return {true, hit->cluster.text_start};
  }
  return {false, nearest_caret(x, at).index};
}

CaretAtPoint EngineLayout::caret_at_point(float x, float y, float line_height) const {
  return {!inside_line(x, y, line_height), nearest_caret(x, engine_y(y, line_height))};
}

std::size_t EngineLayout::line_of_top(float top) const {
  // Lines stack without gaps: the first whose bottom is below the top (the
  // last when none is).
  return layout_.line_at_y(top);
}

std::optional<TextBounds> EngineLayout::caret_bounds(std::uint64_t index, CaretAffinity affinity, float line_height) const {
  if (index > len()) return std::nullopt;
  if (text().empty() && layout_.inline_box_count() == 0) {
    return TextBounds{{inline_lines_.front().origin.x, 0.0f}, {0.0f, line_height}};
  }
  const CaretPosition caret = snap_caret(index, affinity);
  const auto geometry = layout_.caret_geometry(caret, 0.0f);
  const auto line = static_cast<float>(line_of_top(geometry.top));
  const float y = line * line_height;
  return TextBounds{{geometry.left, y}, {geometry.right - geometry.left, (line + 1.0f) * line_height - y}};
}

CaretPosition EngineLayout::snap_caret(std::uint64_t index, CaretAffinity affinity) const {
  if (index < len()) {
    if (auto cluster = layout_.cluster_at_index(static_cast<std::size_t>(index))) {
      return {cluster->text_start, cluster->text_start != 0 ? affinity : CaretAffinity::Downstream};
    }
  }
  return {len(), CaretAffinity::Upstream};
}

std::optional<CaretPosition> EngineLayout::visual_move(std::uint64_t index, CaretAffinity affinity, bool forward) const {
  if (text().empty() && layout_.inline_box_count() == 0) return std::nullopt;
  const EngineCaretStops& built = caret_stops();
  std::optional<std::size_t> position;
  if (auto found = built.by_caret.find(caret_key({index, affinity})); found != built.by_caret.end()) {
    position = found->second;
  } else {
    const CaretPosition snapped = snap_caret(index, affinity);
    if (auto again = built.by_caret.find(caret_key(snapped)); again != built.by_caret.end()) {
      position = again->second;
    } else {
      // By place: the stop just before or at the caret's point, if it is there.
      const auto geometry = layout_.caret_geometry(snapped);
      const double block = geometry.top;
      const double x = geometry.left;
      auto after = std::upper_bound(built.stops.begin(), built.stops.end(), std::pair{block, x},
                                    [](const std::pair<double, double>& point, const EngineCaretStop& stop) {
                                      const auto by_block = std::strong_order(point.first, stop.block);
                                      if (by_block != 0) return by_block < 0;
                                      return std::strong_order(point.second, stop.inline_) < 0;
                                    });
      if (after != built.stops.begin()) {
        const EngineCaretStop& candidate = *(after - 1);
        if (approximately_equal(candidate.block, block) && approximately_equal(candidate.inline_, x)) {
          position = static_cast<std::size_t>(after - 1 - built.stops.begin());
        }
      }
    }
  }
  if (!position) return std::nullopt;
  if (forward) {
    if (*position + 1 >= built.stops.size()) return std::nullopt;
    return built.stops[*position + 1].caret;
  }
  if (*position == 0) return std::nullopt;
  return built.stops[*position - 1].caret;
}

std::vector<TextBounds> EngineLayout::selection_bounds(std::uint64_t start, std::uint64_t end, float line_height) const {
  const std::uint64_t from = snap_caret(start, CaretAffinity::Downstream).index;
  const std::uint64_t to = snap_caret(end, CaretAffinity::Downstream).index;
  std::vector<TextBounds> bounds;
  for (const engine::SelectionRect& rect :
       layout_.selection_rects(static_cast<std::size_t>(std::min(from, to)), static_cast<std::size_t>(std::max(from, to)))) {
    const auto line = static_cast<float>(rect.line);
    const float y = line * line_height;
    bounds.push_back({{rect.left, y}, {rect.right - rect.left, (line + 1.0f) * line_height - y}});
  }
  return bounds;
}

std::optional<std::vector<RangeLineBox>> EngineLayout::range_line_boxes(std::uint64_t start, std::uint64_t end) const {
  if (start >= end) return std::nullopt;
  const TextRange range{start, end};
  return std::move(ranges_line_boxes(std::span<const TextRange>(&range, 1)).front());
}

std::vector<std::vector<RangeLineBox>> EngineLayout::ranges_line_boxes(std::span<const TextRange> ranges) const {
  struct Box {
    std::uint64_t start;
    std::uint64_t end;
    float x;
    float width;
    float y;
    float height;
    std::uint64_t line;
    std::vector<std::size_t> ranges;
  };
  // 1. Boxes of the clusters that take room, in visual order.
  std::vector<Box> boxes;
  const auto& lines = layout_.lines();
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const InlineVisualLine& visual = inline_lines_[std::min(l, inline_lines_.size() - 1)];
    for_each_visual_cluster(lines[l], [&](const engine::LineCluster& cluster, bool, float before, float after) {
      if (!total_greater(after, before)) return;
      boxes.push_back({cluster.text_start, cluster.text_end, before, cluster.advance, visual.origin.y, visual.size.height, l, {}});
    });
  }
  // 2. Boxes by text start, ranges by start (both stable).
  std::vector<std::size_t> box_order(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) box_order[i] = i;
  std::stable_sort(box_order.begin(), box_order.end(),
                   [&](std::size_t a, std::size_t b) { return boxes[a].start < boxes[b].start; });
  std::vector<std::size_t> range_order;
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    if (ranges[r].start < ranges[r].end) range_order.push_back(r);
  }
  std::stable_sort(range_order.begin(), range_order.end(),
                   [&](std::size_t a, std::size_t b) { return ranges[a].start < ranges[b].start; });
  // 3. The sweep.
  std::vector<std::size_t> active;
  std::size_t next_range = 0;
  for (std::size_t index : box_order) {
    Box& box = boxes[index];
    std::erase_if(active, [&](std::size_t r) { return ranges[r].end <= box.start; });
    while (next_range < range_order.size() && ranges[range_order[next_range]].start < box.end) {
      const std::size_t r = range_order[next_range++];
      if (box.start < ranges[r].end) active.push_back(r);
    }
    for (std::size_t r : active) {
      if (box.start < ranges[r].end && ranges[r].start < box.end) box.ranges.push_back(r);
    }
  }
  // 4. Per range, in visual order, adjacent boxes on a line fused.
  std::vector<std::vector<RangeLineBox>> result(ranges.size());
  for (const Box& box : boxes) {
    for (std::size_t r : box.ranges) {
      auto& list = result[r];
      if (!list.empty()) {
        RangeLineBox& last = list.back();
        if (last.line == box.line && last.bounds.origin.y == box.y && last.bounds.size.height == box.height &&
            last.bounds.origin.x + last.bounds.size.width >= box.x) {
          const float left = std::min(last.bounds.origin.x, box.x);
          const float right = std::max(last.bounds.origin.x + last.bounds.size.width, box.x + box.width);
          last.bounds.origin.x = left;
          last.bounds.size.width = right - left;
          continue;
        }
      }
      list.push_back({{{box.x, box.y}, {box.width, box.height}}, box.line});
    }
  }
  return result;
}

std::optional<TextRange> EngineLayout::previous_grapheme(std::uint64_t index) const {
  const auto& all = graphemes();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->start < index) return *it;
  }
  return std::nullopt;
}

std::optional<TextRange> EngineLayout::next_grapheme(std::uint64_t index) const {
  for (const TextRange& range : graphemes()) {
    if (range.end > index) return range;
  }
  return std::nullopt;
}

MovedCaret EngineLayout::move_caret(std::uint64_t index, CaretAffinity affinity, CaretMovement movement,
                                    std::optional<float> preferred_x) const {
  const CaretPosition snapped = snap_caret(index, affinity);
  const auto direction = static_cast<std::uint8_t>(movement.direction);
  const bool sideways = direction == 0 || direction == 1;
  auto visual = [&]() -> MovedCaret {
    if (auto moved = visual_move(snapped.index, snapped.affinity, direction == 1)) return {std::nullopt, *moved};
    return {std::nullopt, {index, affinity}};
  };
  switch (movement.unit) {
    case CaretMovementUnit::Visual:
      return sideways ? visual() : MovedCaret{std::nullopt, snapped};
    case CaretMovementUnit::Word: {
      const auto at = static_cast<std::size_t>(snapped.index);
      if (direction == 0) return {std::nullopt, {layout_.previous_word_boundary(at), CaretAffinity::Downstream}};
      if (direction == 1) return {std::nullopt, {layout_.next_word_boundary(at), CaretAffinity::Downstream}};
      return {std::nullopt, snapped};
    }
    case CaretMovementUnit::Line: {
      const auto geometry = layout_.caret_geometry(snapped);
      const std::size_t line = line_of_top(geometry.top);
      if (direction == 4) return {std::nullopt, layout_.line_start(line)};
      if (direction == 5) return {std::nullopt, layout_.line_end(line)};
      if (direction == 2 || direction == 3) {
        const bool up = direction == 2;
        if ((up && line == 0) || (!up && line + 1 >= layout_.lines().size())) {
          // One line further takes the caret to the text's start or end.
          const CaretPosition edge = up ? CaretPosition{0, CaretAffinity::Downstream} : snap_caret(len(), CaretAffinity::Upstream);
          return {preferred_x, edge};
        }
        const engine::Line& target = layout_.lines()[up ? line - 1 : line + 1];
        const float x = preferred_x.value_or(geometry.left);
        return {x, nearest_caret(x, (target.top + target.bottom) * 0.5f)};
      }
      return {std::nullopt, snapped};
    }
    case CaretMovementUnit::HardLine:
      if (direction == 4) return {std::nullopt, layout_.hard_line_start(static_cast<std::size_t>(snapped.index))};
      if (direction == 5) return {std::nullopt, layout_.hard_line_end(static_cast<std::size_t>(snapped.index))};
      return {std::nullopt, snapped};
    case CaretMovementUnit::Document:
      if (direction == 4) return {std::nullopt, {0, CaretAffinity::Downstream}};
      if (direction == 5) return {std::nullopt, snap_caret(len(), CaretAffinity::Upstream)};
      return {std::nullopt, snapped};
  }
  return sideways ? visual() : MovedCaret{std::nullopt, snapped};
}

TextRange EngineLayout::range_at_point(std::uint8_t granularity, float x, float y, float line_height) const {
  const float at = engine_y(y, line_height);
  engine::ByteRange range;
  switch (granularity) {
    case 0: {
      if (!layout_.cluster_at_point(x, at)) {
        const std::uint64_t end = snap_caret(len(), CaretAffinity::Upstream).index;
        return {end, end};
      }
      range = layout_.selection_at_point(engine::SelectionGranularity::Word, x, at);
      break;
    }
    case 1:
      range = layout_.selection_at_point(engine::SelectionGranularity::VisualLine, x, at);
      break;
    default:
      range = layout_.selection_at_point(engine::SelectionGranularity::HardLine, x, at);
      break;
  }
  return {std::min(range.start, range.end), std::max(range.start, range.end)};
}

}  // namespace zeph::text
