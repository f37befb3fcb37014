// Flexbox: items are sized along the main axis from their flex basis, grown
// or shrunk into each line with the freeze loop, broken into lines when the
// container wraps, then stretched and aligned across. Positions are worked
// out in flow order along a logical axis whose zero is the main-start (or
// cross-start) side, and mirrored to physical coordinates at the end, which
// is where row-reverse, wrap-reverse and right-to-left come in.

#include <algorithm>
#include <cmath>
#include <limits>

#include "layout/engine/computation.hpp"
#include "layout/engine/scratch.hpp"

namespace zeph::layout::engine {

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

bool is_row(FlexDirection d) { return d == FlexDirection::Row || d == FlexDirection::RowReverse; }
bool is_reverse(FlexDirection d) { return d == FlexDirection::RowReverse || d == FlexDirection::ColumnReverse; }

// Reads and writes sizes along the main and cross axes.
struct Axes {
  bool row = true;
  template <class T>
  T main(const Size<T>& s) const { return row ? s.width : s.height; }
  template <class T>
  T cross(const Size<T>& s) const { return row ? s.height : s.width; }
  template <class T>
  Size<T> make(T main_value, T cross_value) const {
    return row ? Size<T>{main_value, cross_value} : Size<T>{cross_value, main_value};
  }
};


// `start`/`end` follow the writing mode, `flex-start`/`flex-end` the flex
// axis: they part ways when the axis runs against the writing mode.
AlignContent to_flex_relative(AlignContent value, bool axis_against_writing_mode) {
  if (value == AlignContent::Start) return axis_against_writing_mode ? AlignContent::FlexEnd : AlignContent::FlexStart;
  if (value == AlignContent::End) return axis_against_writing_mode ? AlignContent::FlexStart : AlignContent::FlexEnd;
  return value;
}

struct FlexItem {
  NodeId id;
  ResolvedBox box;
  AlignItems align = AlignItems::Stretch;
  // Margins in flow order: main-start, main-end, cross-start, cross-end; auto is 0 here.
  float margin_main_start = 0, margin_main_end = 0, margin_cross_start = 0, margin_cross_end = 0;
  bool auto_main_start = false, auto_main_end = false, auto_cross_start = false, auto_cross_end = false;
  std::optional<float> cross_size;  // from the style
  float min_main = 0, max_main = infinity, min_cross = 0, max_cross = infinity;
  float pb_main = 0;
  float grow = 0, shrink = 1;
  float flex_basis = 0;
  float hypothetical_main = 0;
  float target_main = 0;
  bool frozen = false;
  float violation = 0;
  float hypothetical_cross = 0;
  float target_cross = 0;
  float offset_main = 0;   // border-box start along the flow
  float offset_cross = 0;  // border-box start within the line
  float baseline = 0;      // from the line's cross-start to the item's synthesized baseline

  float margins_main() const { return margin_main_start + margin_main_end; }
  float margins_cross() const { return margin_cross_start + margin_cross_end; }
  float outer_hypothetical_main() const { return hypothetical_main + margins_main(); }
  float outer_target_main() const { return target_main + margins_main(); }
};

struct FlexLine {
  std::size_t begin = 0;
  std::size_t end = 0;
  float cross = 0;
  float offset = 0;
};

}  // namespace

struct FlexScratch {
  std::vector<FlexItem> items;
  std::vector<FlexLine> lines;
  void clear() {
    items.clear();
    lines.clear();
  }
};

struct FlexLayout {
  Computation& c;
  NodeId id;
  const LayoutInputs& inputs;
  Style style;
  ResolvedBox box;
  Axes axes;
  bool reverse = false;        // main axis runs against the flow order on screen
  bool cross_reverse = false;  // cross axis likewise
  bool wraps = false;
  std::vector<FlexItem>& items;
  std::vector<FlexLine>& lines;
  float gap_main = 0, gap_cross = 0;

  float pb_main() const { return axes.row ? box.padding_border_width() : box.padding_border_height(); }
  float pb_cross() const { return axes.row ? box.padding_border_height() : box.padding_border_width(); }

  LayoutOutput run();
  void collect_items(OptionalSize inner, Size<AvailableSpace> inner_space, bool single_line_cross_definite);
  float intrinsic_main(AvailableSpace::Kind mode);
  void break_lines(float limit);
  void resolve_flexible_lengths(FlexLine& line, float inner_main);
  LayoutOutput size_item(const FlexItem& item, OptionalSize known, OptionalSize inner, Size<AvailableSpace> space,
                         RunMode mode, SizingMode sizing = SizingMode::InherentSize);
};

LayoutOutput Computation::compute_flex(NodeId id, const LayoutInputs& inputs) {
  const auto scratch = ScratchStack<FlexScratch>::of_this_thread().acquire();
  FlexLayout layout{*this, id, inputs, node(id).style, {}, {}, false, false, false, scratch->items, scratch->lines, 0, 0};
  return layout.run();
}

LayoutOutput FlexLayout::size_item(const FlexItem& item, OptionalSize known, OptionalSize inner,
                                   Size<AvailableSpace> space, RunMode mode, SizingMode sizing) {
  return c.compute_child(item.id, LayoutInputs{known, inner, space, mode, sizing, false});
}

void FlexLayout::collect_items(OptionalSize inner, Size<AvailableSpace> inner_space, bool single_line_cross_definite) {
  const std::optional<float> inner_main = axes.main(inner);
  const std::optional<float> inner_cross = axes.cross(inner);
  for (NodeId child : c.node(id).children) {
    const Style& child_style = c.node(child).style;
    if (child_style.display == Display::None || child_style.position == Position::Absolute) continue;
    FlexItem item;
    item.id = child;
    item.box = resolve_box(child_style, inner);
    item.align = child_style.align_self.value_or(style.align_items.value_or(AlignItems::Stretch));
    const auto& m = item.box.margin;
    // Margins by flow side.
    const std::optional<float> left = m.left, right = m.right, top = m.top, bottom = m.bottom;
    const std::optional<float> main_first = axes.row ? (reverse ? right : left) : (reverse ? bottom : top);
    const std::optional<float> main_last = axes.row ? (reverse ? left : right) : (reverse ? top : bottom);
    const std::optional<float> cross_first = axes.row ? (cross_reverse ? bottom : top) : (cross_reverse ? right : left);
    const std::optional<float> cross_last = axes.row ? (cross_reverse ? top : bottom) : (cross_reverse ? left : right);
    item.margin_main_start = main_first.value_or(0);
    item.margin_main_end = main_last.value_or(0);
    item.margin_cross_start = cross_first.value_or(0);
    item.margin_cross_end = cross_last.value_or(0);
    item.auto_main_start = !main_first;
    item.auto_main_end = !main_last;
    item.auto_cross_start = !cross_first;
    item.auto_cross_end = !cross_last;
    item.grow = std::max(child_style.flex_grow, 0.0f);
    item.shrink = std::max(child_style.flex_shrink, 0.0f);
    item.pb_main = axes.row ? item.box.padding_border_width() : item.box.padding_border_height();
    const float pb_cross = axes.row ? item.box.padding_border_height() : item.box.padding_border_width();
    item.cross_size = axes.cross(item.box.size);
    item.min_cross = std::max(axes.cross(item.box.min_size).value_or(0), pb_cross);
    item.max_cross = std::max(axes.cross(item.box.max_size).value_or(infinity), item.min_cross);
    const std::optional<float> max_main = axes.main(item.box.max_size);
    item.max_main = max_main.value_or(infinity);

    // A stretched item in a single line of definite cross size is sized
    // with that cross size from the start.
    std::optional<float> known_cross = item.cross_size;
    if (!known_cross && single_line_cross_definite && item.align == AlignItems::Stretch && !item.auto_cross_start &&
        !item.auto_cross_end) {
      known_cross = std::clamp(*inner_cross - item.margins_cross(), item.min_cross, item.max_cross);
    }
    const AvailableSpace main_space = axes.main(inner_space).kind == AvailableSpace::Kind::MinContent
                                          ? AvailableSpace::min_content()
                                          : AvailableSpace::max_content();

    // Flex basis: a definite flex-basis, else the main size, else the content.
    std::optional<float> basis = resolve(child_style.flex_basis, inner_main);
    if (!basis) basis = axes.main(item.box.size);
    if (!basis) {
      const OptionalSize known = axes.make<std::optional<float>>(std::nullopt, known_cross);
      basis = axes.main(size_item(item, known, inner, axes.make(main_space, axes.cross(inner_space)),
                                  RunMode::ComputeSize)
                            .size);
    }
    item.flex_basis = std::max(*basis, item.pb_main);

    // The automatic minimum: the content's min-content size (no larger than
    // a specified size) where overflow is visible, nothing otherwise.
    std::optional<float> min_main = axes.main(item.box.min_size);
    if (!min_main) {
      const Overflow overflow = axes.row ? child_style.overflow_x : child_style.overflow_y;
      if (overflow == Overflow::Visible) {
        const OptionalSize known = axes.make<std::optional<float>>(std::nullopt, known_cross);
        float content_min = axes.main(size_item(item, known, inner,
                                                axes.make(AvailableSpace::min_content(), axes.cross(inner_space)),
                                                RunMode::ComputeSize, SizingMode::ContentSize)
                                          .size);
        if (const std::optional<float> specified = axes.main(item.box.size)) content_min = std::min(content_min, *specified);
        min_main = std::min(content_min, item.max_main);
      } else {
        min_main = 0.0f;
      }
    }
    item.min_main = std::max(*min_main, item.pb_main);
    item.max_main = std::max(item.max_main, item.min_main);
    item.hypothetical_main = std::clamp(item.flex_basis, item.min_main, item.max_main);
    items.push_back(item);
  }
}

// The container's own main size from its items' contributions: a single
// line adds them up, a wrapping container at min-content is as wide as its
// widest item.
float FlexLayout::intrinsic_main(AvailableSpace::Kind mode) {
  const AvailableSpace space{mode, 0};
  float sum = 0, widest = 0;
  std::size_t count = 0;
  for (NodeId child : c.node(id).children) {
    const Style& child_style = c.node(child).style;
    if (child_style.display == Display::None || child_style.position == Position::Absolute) continue;
    const ResolvedBox child_box = resolve_box(child_style, OptionalSize{});
    const float margins = axes.row ? child_box.margin.left.value_or(0) + child_box.margin.right.value_or(0)
                                   : child_box.margin.top.value_or(0) + child_box.margin.bottom.value_or(0);
    std::optional<float> size = axes.main(child_box.size);
    if (!size) {
      const OptionalSize known = axes.make<std::optional<float>>(std::nullopt, axes.cross(child_box.size));
      size = axes.main(c.compute_child(child, LayoutInputs{known, {}, {space, space}, RunMode::ComputeSize,
                                                           SizingMode::InherentSize, false})
                           .size);
    }
    const float contribution = *size + margins;
    sum += contribution;
    widest = std::max(widest, contribution);
    ++count;
  }
  if (count > 1) sum += gap_main * static_cast<float>(count - 1);
  if (wraps && mode == AvailableSpace::Kind::MinContent) return widest;
  return sum;
}

void FlexLayout::break_lines(float limit) {
  lines.clear();
  std::size_t begin = 0;
  while (begin < items.size()) {
    std::size_t end = begin + 1;
    float used = items[begin].outer_hypothetical_main();
    if (wraps) {
      while (end < items.size() && used + gap_main + items[end].outer_hypothetical_main() <= limit + 1e-3f) {
        used += gap_main + items[end].outer_hypothetical_main();
        ++end;
      }
    } else {
      end = items.size();
    }
    lines.push_back({begin, end, 0, 0});
    begin = end;
  }
}

void FlexLayout::resolve_flexible_lengths(FlexLine& line, float inner_main) {
  const float gaps = gap_main * static_cast<float>(line.end - line.begin - 1);
  float hypothetical_sum = gaps;
  for (std::size_t i = line.begin; i < line.end; ++i) hypothetical_sum += items[i].outer_hypothetical_main();
  const bool growing = hypothetical_sum < inner_main;

  // Items that cannot flex this way keep their hypothetical size.
  for (std::size_t i = line.begin; i < line.end; ++i) {
    FlexItem& item = items[i];
    item.target_main = item.hypothetical_main;
    const float factor = growing ? item.grow : item.shrink;
    item.frozen = factor == 0 || (growing && item.flex_basis > item.hypothetical_main) ||
                  (!growing && item.flex_basis < item.hypothetical_main);
  }
  auto free_space = [&] {
    float used = gaps;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      const FlexItem& item = items[i];
      used += (item.frozen ? item.target_main : item.flex_basis) + item.margins_main();
    }
    return inner_main - used;
  };
  const float initial_free = free_space();

  for (;;) {
    bool any_unfrozen = false;
    float factor_sum = 0;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      if (items[i].frozen) continue;
      any_unfrozen = true;
      factor_sum += growing ? items[i].grow : items[i].shrink;
    }
    if (!any_unfrozen) break;
    float free = free_space();
    // Factors that add up to less than one hand out only that share.
    if (factor_sum < 1) {
      const float share = initial_free * factor_sum;
      if (std::abs(share) < std::abs(free)) free = share;
    }
    if (growing) {
      for (std::size_t i = line.begin; i < line.end; ++i) {
        FlexItem& item = items[i];
        if (item.frozen) continue;
        item.target_main = item.flex_basis + (factor_sum > 0 ? free * item.grow / factor_sum : 0);
      }
    } else {
      float scaled_sum = 0;
      for (std::size_t i = line.begin; i < line.end; ++i) {
        if (!items[i].frozen) scaled_sum += items[i].shrink * (items[i].flex_basis - items[i].pb_main);
      }
      for (std::size_t i = line.begin; i < line.end; ++i) {
        FlexItem& item = items[i];
        if (item.frozen) continue;
        const float scaled = item.shrink * (item.flex_basis - item.pb_main);
        item.target_main = item.flex_basis + (scaled_sum > 0 ? free * scaled / scaled_sum : 0);
      }
    }
    // Clamp, then freeze every item if the clamps cancel out, else only the
    // ones clamped in the direction of the total violation.
    float total_violation = 0;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      FlexItem& item = items[i];
      if (item.frozen) continue;
      const float clamped = std::clamp(item.target_main, item.min_main, item.max_main);
      item.violation = clamped - item.target_main;
      item.target_main = clamped;
      total_violation += item.violation;
    }
    for (std::size_t i = line.begin; i < line.end; ++i) {
      FlexItem& item = items[i];
      if (item.frozen) continue;
      if (total_violation == 0 || (total_violation > 0 && item.violation > 0) ||
          (total_violation < 0 && item.violation < 0)) {
        item.frozen = true;
      }
    }
  }
}

LayoutOutput FlexLayout::run() {
  box = resolve_box(style, inputs.parent_size);
  axes.row = is_row(style.flex_direction);
  const bool rtl = style.direction == Direction::Rtl;
  reverse = is_reverse(style.flex_direction) != (axes.row && rtl);
  wraps = style.flex_wrap != FlexWrap::NoWrap;
  cross_reverse = (style.flex_wrap == FlexWrap::WrapReverse) != (!axes.row && rtl);
  const bool perform = inputs.run_mode == RunMode::PerformLayout;

  OptionalSize size = inputs.sizing_mode == SizingMode::InherentSize ? box.size : OptionalSize{};
  if (inputs.known.width) size.width = inputs.known.width;
  if (inputs.known.height) size.height = inputs.known.height;
  if (!perform && size.width && size.height) return LayoutOutput{{*size.width, *size.height}, {}, {}, false};

  const float margin_width = box.margin.left.value_or(0) + box.margin.right.value_or(0);
  const float margin_height = box.margin.top.value_or(0) + box.margin.bottom.value_or(0);
  auto inner_of = [](std::optional<float> outer, float pb) {
    return outer ? std::optional<float>(std::max(*outer - pb, 0.0f)) : std::nullopt;
  };
  auto inner_space_of = [](AvailableSpace space, std::optional<float> inner, float taken) {
    if (inner) return AvailableSpace::definite(*inner);
    if (!space.is_definite()) return space;
    return AvailableSpace::definite(std::max(space.value - taken, 0.0f));
  };
  OptionalSize inner{inner_of(size.width, box.padding_border_width()),
                     inner_of(size.height, box.padding_border_height())};
  Size<AvailableSpace> inner_space{
      inner_space_of(inputs.space.width, inner.width, margin_width + box.padding_border_width()),
      inner_space_of(inputs.space.height, inner.height, margin_height + box.padding_border_height())};

  // Gaps resolve against the content box; an indefinite one gives none.
  gap_main = resolve_or_zero(axes.row ? style.gap.width : style.gap.height, axes.main(inner));
  gap_cross = resolve_or_zero(axes.row ? style.gap.height : style.gap.width, axes.cross(inner));

  // A row's own width comes first when nothing fixes it: it fits the
  // offered space between its min- and max-content widths.
  if (axes.row && !inner.width) {
    const AvailableSpace space = inner_space.width;
    float width;
    if (space.is_definite()) {
      const float min_content = intrinsic_main(AvailableSpace::Kind::MinContent);
      const float max_content = intrinsic_main(AvailableSpace::Kind::MaxContent);
      width = std::min(std::max(min_content, space.value), max_content);
    } else {
      width = intrinsic_main(space.kind);
    }
    const float outer = box.clamp_width(width + box.padding_border_width());
    size.width = outer;
    inner.width = std::max(outer - box.padding_border_width(), 0.0f);
    inner_space.width = AvailableSpace::definite(*inner.width);
    gap_main = resolve_or_zero(style.gap.width, inner.width);
  }

  const bool single_line_cross_definite = !wraps && axes.cross(inner).has_value();
  collect_items(inner, inner_space, single_line_cross_definite);

  // Lines break where the main size (or, failing that, the maximum) runs out.
  float limit = infinity;
  if (const std::optional<float> inner_main = axes.main(inner)) {
    limit = *inner_main;
  } else if (const std::optional<float> max_main = axes.row ? box.max_size.width : box.max_size.height) {
    limit = std::max(*max_main - pb_main(), 0.0f);
  }
  if (wraps && axes.main(inner_space).kind == AvailableSpace::Kind::MinContent && !axes.main(inner)) limit = 0;
  break_lines(limit);

  // A column's own height, when nothing fixes it, is its longest line.
  if (!axes.main(inner)) {
    float longest = 0;
    for (const FlexLine& line : lines) {
      float used = gap_main * static_cast<float>(line.end - line.begin - 1);
      for (std::size_t i = line.begin; i < line.end; ++i) used += items[i].outer_hypothetical_main();
      longest = std::max(longest, used);
    }
    const float outer = axes.row ? box.clamp_width(longest + pb_main()) : box.clamp_height(longest + pb_main());
    (axes.row ? size.width : size.height) = outer;
    (axes.row ? inner.width : inner.height) = std::max(outer - pb_main(), 0.0f);
  }
  const float inner_main = *axes.main(inner);
  for (FlexLine& line : lines) resolve_flexible_lengths(line, inner_main);

  // Hypothetical cross sizes, with the main size now fixed.
  const Size<AvailableSpace> child_space = axes.make(AvailableSpace::definite(inner_main), axes.cross(inner_space));
  for (FlexItem& item : items) {
    std::optional<float> known_cross = item.cross_size;
    if (!known_cross && single_line_cross_definite && item.align == AlignItems::Stretch && !item.auto_cross_start &&
        !item.auto_cross_end) {
      known_cross = std::clamp(*axes.cross(inner) - item.margins_cross(), item.min_cross, item.max_cross);
    }
    if (known_cross) {
      item.hypothetical_cross = *known_cross;
    } else {
      const OptionalSize known = axes.make<std::optional<float>>(item.target_main, std::nullopt);
      item.hypothetical_cross =
          std::clamp(axes.cross(size_item(item, known, inner, child_space, RunMode::ComputeSize).size), item.min_cross,
                     item.max_cross);
    }
  }

  // Line cross sizes. Measured leaves report no baseline, so every item's is
  // synthesized: the bottom border edge in a row, the cross-start border edge
  // in a column. Baseline-aligned items line those up, measured from the
  // line's cross-start (the bottom of a wrap-reverse row).
  auto baseline_of = [&](const FlexItem& item, float cross) {
    return axes.row && !cross_reverse ? item.margin_cross_start + cross : item.margin_cross_start;
  };
  for (FlexLine& line : lines) {
    float tallest = 0, ascent = 0, descent = 0;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      const FlexItem& item = items[i];
      if (item.align == AlignItems::Baseline && !item.auto_cross_start && !item.auto_cross_end) {
        const float above = baseline_of(item, item.hypothetical_cross);
        ascent = std::max(ascent, above);
        descent = std::max(descent, item.hypothetical_cross + item.margins_cross() - above);
      } else {
        tallest = std::max(tallest, item.hypothetical_cross + item.margins_cross());
      }
    }
    line.cross = std::max(tallest, ascent + descent);
    for (std::size_t i = line.begin; i < line.end; ++i) items[i].baseline = ascent;
  }
  // A container whose children are all absolute or hidden has no line.
  if (!wraps && !lines.empty()) {
    if (const std::optional<float> inner_cross = axes.cross(inner)) {
      lines.front().cross = *inner_cross;
    } else {
      const float clamped = axes.row ? box.clamp_height(lines.front().cross + pb_cross())
                                     : box.clamp_width(lines.front().cross + pb_cross());
      lines.front().cross = std::max(clamped - pb_cross(), 0.0f);
    }
  }

  // The container's cross size, when nothing fixes it, holds its lines.
  float lines_cross = lines.empty() ? 0 : gap_cross * static_cast<float>(lines.size() - 1);
  for (const FlexLine& line : lines) lines_cross += line.cross;
  if (!axes.cross(inner)) {
    const float outer = axes.row ? box.clamp_height(lines_cross + pb_cross()) : box.clamp_width(lines_cross + pb_cross());
    (axes.row ? size.height : size.width) = outer;
    (axes.row ? inner.height : inner.width) = std::max(outer - pb_cross(), 0.0f);
  }
  const float inner_cross = *axes.cross(inner);
  const LayoutOutput output{{*size.width, *size.height}, {}, {}, false};
  if (!perform) return output;

  // Lines share out the container's spare cross space.
  const AlignContent align_content = to_flex_relative(style.align_content.value_or(AlignContent::Stretch),
                                                      style.flex_wrap == FlexWrap::WrapReverse);
  float cross_free = inner_cross - lines_cross;
  if (wraps && align_content == AlignContent::Stretch && cross_free > 0 && !lines.empty()) {
    for (FlexLine& line : lines) line.cross += cross_free / static_cast<float>(lines.size());
    cross_free = 0;
  }
  const Distribution line_distribution =
      wraps ? distribute_content(align_content, cross_free, lines.size()) : Distribution{0, 0};
  float cursor = line_distribution.start;
  for (FlexLine& line : lines) {
    line.offset = cursor;
    cursor += line.cross + gap_cross + line_distribution.between;
  }

  const AlignContent justify =
      to_flex_relative(style.justify_content.value_or(AlignContent::FlexStart), is_reverse(style.flex_direction));
  for (const FlexLine& line : lines) {
    const std::size_t count = line.end - line.begin;
    float free = inner_main - gap_main * static_cast<float>(count - 1);
    std::size_t auto_margins = 0;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      free -= items[i].outer_target_main();
      auto_margins += (items[i].auto_main_start ? 1 : 0) + (items[i].auto_main_end ? 1 : 0);
    }
    // Auto margins take any free space before justification sees it.
    const float per_auto_margin = auto_margins > 0 && free > 0 ? free / static_cast<float>(auto_margins) : 0;
    const Distribution distribution =
        auto_margins > 0 && free > 0 ? Distribution{} : distribute_content(justify == AlignContent::Stretch ? AlignContent::FlexStart : justify, free, count);
    float position = distribution.start;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      FlexItem& item = items[i];
      if (item.auto_main_start) position += per_auto_margin;
      position += item.margin_main_start;
      item.offset_main = position;
      position += item.target_main + item.margin_main_end + gap_main + distribution.between;
      if (item.auto_main_end) position += per_auto_margin;
    }

    for (std::size_t i = line.begin; i < line.end; ++i) {
      FlexItem& item = items[i];
      const bool auto_cross = item.auto_cross_start || item.auto_cross_end;
      item.target_cross = item.hypothetical_cross;
      if (item.align == AlignItems::Stretch && !item.cross_size && !auto_cross) {
        item.target_cross = std::clamp(line.cross - item.margins_cross(), item.min_cross, item.max_cross);
      }
      const float free_cross = line.cross - item.target_cross - item.margins_cross();
      float offset;
      if (auto_cross) {
        const float share = std::max(free_cross, 0.0f);
        if (item.auto_cross_start && item.auto_cross_end) {
          offset = share / 2;
        } else {
          offset = item.auto_cross_start ? share : 0;
        }
      } else {
        AlignItems align = item.align;
        if (align == AlignItems::Start) align = cross_reverse != (!axes.row && rtl) ? AlignItems::FlexEnd : AlignItems::FlexStart;
        if (align == AlignItems::End) align = cross_reverse != (!axes.row && rtl) ? AlignItems::FlexStart : AlignItems::FlexEnd;
        switch (align) {
          case AlignItems::FlexEnd:
            offset = free_cross;
            break;
          case AlignItems::Center:
            offset = free_cross / 2;
            break;
          case AlignItems::Baseline:
            offset = item.baseline - baseline_of(item, item.target_cross);
            break;
          default:
            offset = 0;
            break;
        }
      }
      item.offset_cross = line.offset + offset + item.margin_cross_start;
    }
  }

  // Final layouts and positions, mirrored where an axis runs backwards.
  const float content_left = box.border.left + box.padding.left;
  const float content_top = box.border.top + box.padding.top;
  const Size<AvailableSpace> final_space =
      axes.make(AvailableSpace::definite(inner_main), AvailableSpace::definite(inner_cross));
  for (const FlexItem& item : items) {
    const OptionalSize known = axes.make<std::optional<float>>(item.target_main, item.target_cross);
    const LayoutOutput out = size_item(item, known, inner, final_space, RunMode::PerformLayout);
    const float main_size = axes.main(out.size);
    const float cross_size = axes.cross(out.size);
    const float main_pos = reverse ? inner_main - item.offset_main - main_size : item.offset_main;
    const float cross_pos = cross_reverse ? inner_cross - item.offset_cross - cross_size : item.offset_cross;
    c.node(item.id).layout.location =
        axes.row ? Point{content_left + main_pos, content_top + cross_pos} : Point{content_left + cross_pos, content_top + main_pos};
  }

  // Absolute children sit where a lone item would, by justify-content and
  // their own cross alignment.
  const float justify_fraction = [&] {
    const AlignContent j = justify;
    float f = 0;
    if (j == AlignContent::FlexEnd) f = 1;
    if (j == AlignContent::Center || j == AlignContent::SpaceAround || j == AlignContent::SpaceEvenly) f = 0.5f;
    return reverse ? 1 - f : f;
  }();
  for (NodeId child : c.node(id).children) {
    const Style& child_style = c.node(child).style;
    if (child_style.display == Display::None) {
      c.hide_subtree(child);
      continue;
    }
    if (child_style.position != Position::Absolute) continue;
    AlignItems align = child_style.align_self.value_or(style.align_items.value_or(AlignItems::Stretch));
    if (align == AlignItems::Start) align = cross_reverse != (!axes.row && rtl) ? AlignItems::FlexEnd : AlignItems::FlexStart;
    if (align == AlignItems::End) align = cross_reverse != (!axes.row && rtl) ? AlignItems::FlexStart : AlignItems::FlexEnd;
    float cross_fraction = align == AlignItems::FlexEnd ? 1.0f : align == AlignItems::Center ? 0.5f : 0.0f;
    if (cross_reverse) cross_fraction = 1 - cross_fraction;
    const StaticPosition static_position =
        axes.row ? StaticPosition{content_left, inner_main, justify_fraction, content_top, inner_cross, cross_fraction}
                 : StaticPosition{content_left, inner_cross, cross_fraction, content_top, inner_main, justify_fraction};
    c.place_absolute(child, box, output.size, static_position);
  }
  return output;
}

}  // namespace zeph::layout::engine
