// The inline formatting context of a block div: collection into
// paragraphs, the paragraphs' measure with its one-entry cache and its
// truncation, the inline elements' geometry and the paragraphs' painting.

#include "zeph/elements/div/inline.hpp"

#include <algorithm>
#include <cmath>

#include "foundation/panic.hpp"
#include "zeph/app.hpp"
#include "zeph/elements/text/text.hpp"
#include "zeph/elements/text/truncation.hpp"
#include "zeph/layout/snap.hpp"
#include "zeph/log.hpp"
#include "zeph/style/style.hpp"
#include "zeph/text/line_run_layout.hpp"
#include "zeph/text_system.hpp"
#include "zeph/text_system/line_painting.hpp"
#include "zeph/total_order.hpp"
#include "zeph/window.hpp"

namespace zeph::elements::div {

namespace {

using style::Display;

[[noreturn]] void unwrap_none() {
  foundation::fatal("called `Option::unwrap()` on a `None` value");
}

const InlineItem* inline_item_of(layout::LayoutEngine& engine, LayoutId node) {
  auto found = engine.text_runs().find(node);
  if (found == engine.text_runs().end() || !found->second) return nullptr;
  return static_cast<const InlineItem*>(found->second.get());
}

// A value in logical pixels snapped to the device pixel grid.
float snap_logical(float value, float scale_factor) {
  return layout::snap_device_pixels(value * scale_factor) / scale_factor;
}

BidiList bidi_list_of(const InlineContent& content) {
  BidiList list;
  for (const InlineNodeRange& range : content.spans) {
    if (range.bidi_mode == 0) continue;
    list.push_back({range.text_start, range.text_end, range.bidi_mode, range.resolved_direction.get()});
  }
  return list;
}

// The last character boundary of `text` at or before `offset` (≤ length).
std::uint64_t boundary_at_or_before(std::string_view text, std::uint64_t offset) {
  offset = std::min<std::uint64_t>(offset, text.size());
  while (offset > 0 && offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) --offset;
  return offset;
}

}  // namespace

bool register_inline_item(window::Window& window, LayoutId node, InlineItem item) {
  std::shared_ptr<const std::string> plain;
  if (const auto* text = std::get_if<TextItem>(&item)) plain = std::make_shared<const std::string>(text->text.str());
  return window.set_layout_text(node, std::make_shared<const InlineItem>(std::move(item)), std::move(plain));
}

// ---- Collection

void register_node_range(InlineContentBuilder& builder, LayoutId node, std::uint64_t text_start,
                         std::uint64_t first_box) {
  InlineContent& content = builder.pending;
  const std::uint64_t text_end = content.text.size();
  const std::uint64_t box_end = content.boxes.size();
  if (auto found = builder.range_index.find(node.value); found != builder.range_index.end()) {
    if (found->second >= content.spans.size()) foundation::fatal("index out of bounds: the range is not collected");
    InlineNodeRange& range = content.spans[found->second];
    range.text_end = text_end;
    range.box_end = box_end;
    return;
  }
  const layout::LayoutNodeRecord* record = builder.window.layout_engine_ref().record(node);
  if (!record) unwrap_none();
  content.spans.push_back(
      InlineNodeRange{record->direction, node, text_start, text_end, first_box, box_end, record->unicode_bidi});
  builder.range_index.emplace(node.value, content.spans.size() - 1);
}

void collect_child(InlineContentBuilder& builder, LayoutId child) {
  layout::LayoutEngine& engine = builder.window.layout_engine_ref();
  auto kind_entry = engine.node_kinds().find(child);
  if (kind_entry == engine.node_kinds().end()) unwrap_none();
  const layout::NodeKind kind = kind_entry->second;
  const auto display = static_cast<Display>(kind.display);
  if (display == Display::None) return;
  if (kind.absolute) {
    builder.children.push_back(child);
    return;
  }
  InlineContent& content = builder.pending;
  const InlineItem* item = inline_item_of(engine, child);
  if (const auto* text = item ? std::get_if<TextItem>(item) : nullptr) {
    builder.flow_nodes.push_back(child);
    const std::uint64_t start = content.text.size();
    content.text.append(text->text.view());
    if (text->runs) content.runs.insert(content.runs.end(), text->runs->begin(), text->runs->end());
    content.leaves.push_back({start, content.text.size(), 0, 0});
    const std::uint64_t boxes = content.boxes.size();
    register_node_range(builder, child, start, boxes);
    for (LayoutId open : builder.open_inline) register_node_range(builder, open, start, boxes);
    return;
  }
  if (const auto* container = item ? std::get_if<InlineContainerItem>(item) : nullptr;
      container && display == Display::Inline) {
    builder.flow_nodes.push_back(child);
    builder.open_inline.push_back(child);
    const SmallVec<LayoutId, 2> children = container->children;
    for (LayoutId nested : children) collect_child(builder, nested);
    builder.open_inline.pop_back();
    return;
  }
  if (display == Display::Inline || display == Display::InlineFlex) {
    // An atomic box: laid out alone at its max-content size.
    builder.window.compute_layout(child, {layout::AvailableSpace::max_content(), layout::AvailableSpace::max_content()},
                                  builder.app);
    const layout::engine::Size<float> device = builder.window.layout_engine_ref().tree().layout(child).size;
    const float scale = builder.window.scale_factor;
    std::uint8_t align = 0;
    if (auto found = engine.inline_box_alignment().find(child); found != engine.inline_box_alignment().end()) {
      align = found->second;
    }
    const std::uint64_t index = content.boxes.size();
    content.boxes.push_back({index, content.text.size(), {device.width / scale, device.height / scale}, align});
    content.box_nodes.push_back(child);
    for (LayoutId open : builder.open_inline) register_node_range(builder, open, content.text.size(), index);
    return;
  }
  flush_paragraph(builder);
  builder.children.push_back(child);
}

void flush_paragraph(InlineContentBuilder& builder) {
  InlineContent& pending = builder.pending;
  if (pending.text.empty() && pending.boxes.empty()) return;
  window::Window& window = builder.window;
  const style::TextStyle& style = builder.root_text_style;
  const float rem_size = window.current_rem_size();
  const float font_size = elements::text::font_size_pixels(style, rem_size);
  const float line_height = elements::text::snapped_line_height(style, font_size, rem_size, window.scale_factor);
  for (TextLeaf& leaf : pending.leaves) {
    leaf.font_size = font_size;
    leaf.line_height = line_height;
  }
  // A text item without runs of its own is drawn in the paragraph's style.
  std::uint64_t covered = 0;
  for (const TextRun& run : pending.runs) covered += run.length;
  if (covered < pending.text.size()) {
    pending.runs.push_back(elements::text::run_of_style(style, pending.text.size() - covered));
  }

  auto state = std::make_shared<ParagraphMeasureState>();
  state->content = std::make_shared<const InlineContent>(std::move(pending));
  pending = InlineContent{};
  builder.range_index.clear();
  state->font_size = font_size;
  state->line_height = line_height;
  state->no_wrap = style.white_space == style::WhiteSpace::NoWrap;
  state->line_clamp = style.line_clamp;
  state->text_overflow = style.text_overflow;
  state->text_align = style.text_align;
  state->div_bidi_mode = builder.node_bidi_mode;
  const ParagraphCache cache = state->cache;
  const LayoutId node = window.layout_engine_ref().request_measured_layout(
      style::Style{}, rem_size, window.scale_factor,
      [state](geometry::Size<std::optional<float>> known, geometry::Size<layout::AvailableSpace> space,
              layout::MeasureHost& host) { return measure_paragraph(*state, known, space, host); });
  builder.children.push_back(node);
  builder.paragraphs.push_back({node, cache, state->content});
}

std::pair<LayoutId, InlineLayoutState> request_inline_layout(const style::Style& style,
                                                             std::span<const LayoutId> children, window::Window& window,
                                                             app::App& app) {
  InlineContentBuilder builder{
      window, app, {}, {}, {}, {}, {}, {}, window.current_text_style(), layout::bidi_mode_of(style)};
  for (LayoutId child : children) collect_child(builder, child);
  flush_paragraph(builder);
  const LayoutId node = window.request_layout_node(style, builder.children, app);
  return {node, InlineLayoutState{std::move(builder.paragraphs), std::move(builder.flow_nodes)}};
}

// ---- Measure

InlineContent candidate_inline_content(const InlineContent& full, const elements::text::Candidate& candidate) {
  InlineContent made;
  made.text = candidate.text;
  made.runs = candidate.runs;
  const auto pieces = [&](std::uint64_t start, std::uint64_t end) {
    std::vector<zeph::text::TextRange> kept;
    for (zeph::text::TextRange part : elements::text::map_range(candidate, start, end)) {
      part.start = boundary_at_or_before(made.text, part.start);
      part.end = boundary_at_or_before(made.text, part.end);
      if (part.start < part.end) kept.push_back(part);
    }
    return kept;
  };
  for (const TextLeaf& leaf : full.leaves) {
    for (const zeph::text::TextRange& part : pieces(leaf.start, leaf.end)) {
      made.leaves.push_back({part.start, part.end, leaf.font_size, leaf.line_height});
    }
  }
  for (const InlineNodeRange& span : full.spans) {
    for (const zeph::text::TextRange& part : pieces(span.text_start, span.text_end)) {
      made.spans.push_back(
          InlineNodeRange{span.resolved_direction, span.node, part.start, part.end, 0, 0, span.bidi_mode});
    }
  }
  return made;
}

namespace {

struct ParagraphShaping {
  float font_size;
  float line_height;
  std::optional<float> wrap_width;
  std::uint8_t base_direction;
  std::uint8_t text_align;
  std::uint8_t div_bidi_mode;
};

std::shared_ptr<const zeph::text::PositionedTextLayout> shape_paragraph(text_system::TextSystem& text_system,
                                                                        const InlineContent& content,
                                                                        const ParagraphShaping& shaping) {
  zeph::text::ValidatedInlineDocument document;
  document.document.text = content.text;
  document.document.runs = content.runs;
  document.document.font_size = shaping.font_size;
  document.document.direction = static_cast<zeph::text::TextDirection>(shaping.base_direction);
  document.document.bidi_mode = shaping.div_bidi_mode;
  document.document.alignment = shaping.text_align;
  document.document.wrap.width = shaping.wrap_width;
  for (const InlineBox& box : content.boxes) {
    document.inline_boxes.push_back({box.index, box.text_offset, box.size.width, box.size.height});
  }
  for (const BidiEntry& entry : bidi_list_of(content)) {
    document.direction_spans.push_back({entry.start, entry.end,
                                        entry.direction == layout::kRightToLeft
                                            ? zeph::text::TextDirection::RightToLeft
                                            : zeph::text::TextDirection::LeftToRight,
                                        entry.bidi_mode});
  }
  document.line_height = shaping.line_height;
  return text_system::shape_inline_text(text_system, std::move(document));
}

float widest_line(const zeph::text::PositionedTextLayout& layout) {
  float widest = 0;
  for (const zeph::text::InlineVisualLine& line : layout.lines) widest = std::max(widest, line.size.width);
  return widest;
}

bool paragraph_fits(const zeph::text::PositionedTextLayout& layout, std::optional<std::uint64_t> clamp, float width) {
  if (clamp && layout.lines.size() > std::max<std::uint64_t>(*clamp, 1)) return false;
  return !total_greater(widest_line(layout), width + 0.01f);
}

}  // namespace

geometry::Size<float> measure_paragraph(ParagraphMeasureState& state, geometry::Size<std::optional<float>> known,
                                        geometry::Size<layout::AvailableSpace> space, layout::MeasureHost& host) {
  std::optional<float> width = known.width;
  if (!width && space.width.is_definite()) width = space.width.value;
  const InlineContent& content = *state.content;

  ParagraphKey key;
  key.line_clamp = state.line_clamp;
  if (width && !state.no_wrap) key.wrap_width = width;
  key.definite_width = width;
  key.base_direction = state.div_bidi_mode == static_cast<std::uint8_t>(style::UnicodeBidi::Plaintext)
                           ? 0
                           : elements::text::shaping_direction(host.layout_direction());
  key.text_align = state.text_align;
  key.div_bidi_mode = state.div_bidi_mode;
  key.bidi = bidi_list_of(content);
  if (state.text_overflow && width) key.truncation_width = width;
  {
    auto cached = state.cache->borrow();
    if (*cached && (*cached)->key == key) return (*cached)->size;
  }

  ParagraphLayout result;
  result.content = state.content;
  const std::shared_ptr<text_system::TextSystem>& text_system = host.app().text_system();
  if (text_system) {
    const ParagraphShaping shaping{state.font_size,    state.line_height, key.wrap_width,
                                   key.base_direction, key.text_align,    key.div_bidi_mode};
    result.layout = shape_paragraph(*text_system, content, shaping);
    if (key.truncation_width && content.boxes.empty() &&
        !paragraph_fits(*result.layout, state.line_clamp, *key.truncation_width)) {
      struct Probe {
        std::shared_ptr<const InlineContent> content;
        std::shared_ptr<const zeph::text::PositionedTextLayout> layout;
      };
      std::optional<std::pair<std::uint64_t, Probe>> best;
      std::optional<Probe> ellipsis_alone;
      const std::uint64_t kept = elements::text::inline_truncate(
          content.text, state.text_overflow->ellipsis.view(), content.runs,
          static_cast<elements::text::TruncationMode>(state.text_overflow->mode),
          [&](std::uint64_t k, const elements::text::Candidate& candidate) {
            Probe probe{std::make_shared<const InlineContent>(candidate_inline_content(content, candidate)), nullptr};
            probe.layout = shape_paragraph(*text_system, *probe.content, shaping);
            const bool fit = paragraph_fits(*probe.layout, state.line_clamp, *key.truncation_width);
            if (fit) {
              best = std::pair(k, std::move(probe));
            } else if (k == 0) {
              ellipsis_alone = std::move(probe);
            }
            return fit;
          });
      if (best && best->first == kept) {
        result.content = std::move(best->second.content);
        result.layout = std::move(best->second.layout);
      } else if (ellipsis_alone) {
        result.content = std::move(ellipsis_alone->content);
        result.layout = std::move(ellipsis_alone->layout);
      }
    }
    result.size = result.layout->size;
  }
  result.key = std::move(key);
  const geometry::Size<float> size = result.size;
  *state.cache->borrow_mut() = std::move(result);
  return size;
}

// ---- Prepaint: the inline elements' geometry

void place_inline_elements(const InlineLayoutState& state, geometry::Point<float> div_origin, window::Window& window) {
  const float scale = window.scale_factor;
  std::unordered_map<std::uint64_t, std::vector<geometry::Bounds<float>>> fragments;
  for (LayoutId node : state.inline_nodes) fragments[node.value];
  struct BoxPlacement {
    LayoutId node;
    geometry::Bounds<float> bounds;
  };
  std::vector<BoxPlacement> boxes;

  for (const ParagraphRecord& paragraph : state.paragraphs) {
    auto cached = paragraph.cache->borrow();
    if (!*cached || !(*cached)->layout) continue;
    const zeph::text::PositionedTextLayout& laid = *(*cached)->layout;
    const InlineContent& content = *(*cached)->content;
    const geometry::Point<float> p = window.layout_bounds(paragraph.node).origin;
    const geometry::Point<float> q{p.x + laid.x_offset, p.y};
    const geometry::Point<float> o{snap_logical(q.x, scale) - q.x + p.x, snap_logical(q.y, scale) - q.y + p.y};

    std::unordered_map<std::uint64_t, geometry::Bounds<float>> placed;
    for (const zeph::text::PlacedInlineBox& box : laid.inline_boxes) {
      if (box.id >= content.box_nodes.size()) {
        foundation::fatal("index out of bounds: the box is not among the paragraph's boxes");
      }
      const geometry::Bounds<float> rect{{box.origin.x + o.x, box.origin.y + o.y}, box.size};
      placed[box.id] = rect;
      boxes.push_back({content.box_nodes[box.id],
                       {{snap_logical(rect.origin.x, scale), snap_logical(rect.origin.y, scale)}, box.size}});
    }

    std::vector<zeph::text::TextRange> ranges;
    ranges.reserve(content.spans.size());
    for (const InlineNodeRange& range : content.spans) ranges.push_back({range.text_start, range.text_end});
    std::vector<std::vector<zeph::text::RangeLineBox>> rects;
    if (laid.runs && laid.runs->laid_out) rects = laid.runs->laid_out->ranges_line_boxes(ranges);
    for (std::size_t i = 0; i < content.spans.size(); ++i) {
      const InlineNodeRange& range = content.spans[i];
      auto list = fragments.find(range.node.value);
      if (list == fragments.end()) foundation::fatal("the inline element has no fragment list");
      if (i < rects.size()) {
        for (const zeph::text::RangeLineBox& line_box : rects[i]) {
          list->second.push_back(
              {{line_box.bounds.origin.x + o.x, line_box.bounds.origin.y + o.y}, line_box.bounds.size});
        }
      }
      for (std::uint64_t b = range.box_start; b < range.box_end; ++b) {
        if (auto found = placed.find(b); found != placed.end()) list->second.push_back(found->second);
      }
    }
  }

  // Containers come before what they hold: storing a node's place forgets
  // its subtree's, so parents are stored first and atomic boxes last.
  for (LayoutId node : state.inline_nodes) {
    std::vector<geometry::Bounds<float>> list = std::move(fragments[node.value]);
    for (geometry::Bounds<float>& rect : list) {
      const float left = snap_logical(rect.origin.x, scale);
      const float top = snap_logical(rect.origin.y, scale);
      const float right = snap_logical(rect.origin.x + rect.size.width, scale);
      const float bottom = snap_logical(rect.origin.y + rect.size.height, scale);
      rect = {{left, top}, {right - left, bottom - top}};
    }
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      const std::strong_ordering by_y = total_order(a.origin.y, b.origin.y);
      if (by_y != 0) return by_y < 0;
      return total_less(a.origin.x, b.origin.x);
    });
    std::vector<geometry::Bounds<float>> kept;
    for (const geometry::Bounds<float>& rect : list) {
      if (!kept.empty()) {
        geometry::Bounds<float>& last = kept.back();
        const float last_right = last.origin.x + last.size.width;
        if (rect.origin.y == last.origin.y && rect.size.height == last.size.height &&
            !total_greater(rect.origin.x, last_right)) {
          const float right = total_max(last_right, rect.origin.x + rect.size.width);
          last.origin.x = total_min(last.origin.x, rect.origin.x);
          last.size.width = right - last.origin.x;
          continue;
        }
      }
      kept.push_back(rect);
    }
    geometry::Bounds<float> bounds{div_origin, {0, 0}};
    if (!kept.empty()) {
      geometry::Point<float> least = kept.front().origin;
      geometry::Point<float> most{least.x + kept.front().size.width, least.y + kept.front().size.height};
      for (const geometry::Bounds<float>& rect : kept) {
        least = {total_min(least.x, rect.origin.x), total_min(least.y, rect.origin.y)};
        most = {total_max(most.x, rect.origin.x + rect.size.width),
                total_max(most.y, rect.origin.y + rect.size.height)};
      }
      bounds = {least, {most.x - least.x, most.y - least.y}};
    }
    (void)window.set_layout_bounds(node, bounds, std::move(kept));
  }
  for (const BoxPlacement& box : boxes) (void)window.set_layout_bounds(box.node, box.bounds, std::nullopt);
}

// ---- Paint

void paint_paragraphs(const InlineLayoutState& state, window::Window& window, app::App& app,
                      std::source_location location) {
  const std::shared_ptr<text_system::TextSystem>& text_system = app.text_system();
  if (!text_system) return;
  for (const ParagraphRecord& paragraph : state.paragraphs) {
    auto cached = paragraph.cache->borrow();
    if (!*cached || !(*cached)->layout) continue;
    const geometry::Point<float> origin = window.layout_bounds(paragraph.node).origin;
    for (bool pass : {false, true}) {
      auto painted = text_system::line::paint_positioned_lines(*(*cached)->layout, pass, window, *text_system, origin);
      if (!painted) log_error_with_location(painted.error().full_text(), location);
    }
  }
}

}  // namespace zeph::elements::div
