// Grid: the subset the element style can say. Explicit tracks are
// repeat(n, minmax(0 | min-content, 1fr | max-content)); items placed past
// them get implicit `auto` tracks. Items are placed by line, span or auto
// (sparse, row-major), tracks sized from the items' min- and max-content
// contributions, then grown to their limits, fr tracks share what is left
// and `auto` tracks stretch. Items stretch across their area in the inline
// axis (justify-self is never set) and align in the block axis.

#include <algorithm>
#include <cmath>
#include <limits>

#include "layout/engine/computation.hpp"
#include "layout/engine/scratch.hpp"

namespace zeph::layout::engine {

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

enum class MinKind : std::uint8_t { Zero, MinContent, Auto };
enum class MaxKind : std::uint8_t { Fraction, MaxContent, Auto };

struct Track {
  MinKind min = MinKind::Auto;
  MaxKind max = MaxKind::Auto;
  float base = 0;
  float limit = infinity;
  float offset = 0;
};

struct GridItem {
  NodeId id;
  ResolvedBox box;
  // Zero-based start track and span per axis; -1 while not placed.
  int column = -1, column_span = 1, row = -1, row_span = 1;
  AlignItems align = AlignItems::Stretch;
  float width = 0;  // border box, once columns are sized
  float height = 0;
};

// A placement's start (zero-based) and span along one axis; start is -1
// when auto. Lines count from 1; a negative line counts from the end of
// the explicit grid.
std::pair<int, int> resolve_placement(const GridLine& line, int explicit_tracks) {
  auto to_index = [&](const GridPlacement& p) {
    return p.value > 0 ? p.value - 1 : std::max(explicit_tracks + 1 + p.value, 0);
  };
  const GridPlacement& start = line.start;
  const GridPlacement& end = line.end;
  const bool start_line = start.kind == GridPlacement::Kind::Line && start.value != 0;
  const bool end_line = end.kind == GridPlacement::Kind::Line && end.value != 0;
  if (start_line && end_line) {
    int a = to_index(start), b = to_index(end);
    if (a > b) std::swap(a, b);
    return {a, std::max(b - a, 1)};
  }
  if (start_line) return {to_index(start), end.kind == GridPlacement::Kind::Span ? std::max<int>(end.value, 1) : 1};
  if (end_line) {
    const int span = start.kind == GridPlacement::Kind::Span ? std::max<int>(start.value, 1) : 1;
    return {std::max(to_index(end) - span, 0), span};
  }
  int span = 1;
  if (start.kind == GridPlacement::Kind::Span) span = std::max<int>(start.value, 1);
  else if (end.kind == GridPlacement::Kind::Span) span = std::max<int>(end.value, 1);
  return {-1, span};
}

struct Occupancy {
  int columns = 0;
  std::vector<bool>& cells;  // row-major
  int rows() const { return columns == 0 ? 0 : static_cast<int>(cells.size()) / columns; }
  bool free(int row, int column, int row_span, int column_span) const {
    if (column + column_span > columns) return false;
    for (int r = row; r < row + row_span; ++r) {
      if (r >= rows()) continue;
      for (int c = column; c < column + column_span; ++c) {
        if (cells[static_cast<std::size_t>(r * columns + c)]) return false;
      }
    }
    return true;
  }
  void take(int row, int column, int row_span, int column_span) {
    if (row + row_span > rows()) cells.resize(static_cast<std::size_t>((row + row_span) * columns), false);
    for (int r = row; r < row + row_span; ++r) {
      for (int c = column; c < column + column_span; ++c) cells[static_cast<std::size_t>(r * columns + c)] = true;
    }
  }
};

void make_tracks(std::vector<Track>& tracks, const std::optional<TrackRepeat>& repeat, int needed) {
  tracks.clear();
  if (repeat) {
    for (int i = 0; i < repeat->count; ++i) {
      tracks.push_back({repeat->min == TrackMin::MinContent ? MinKind::MinContent : MinKind::Zero,
                        repeat->max == TrackMax::MaxContent ? MaxKind::MaxContent : MaxKind::Fraction, 0, infinity, 0});
    }
  }
  while (static_cast<int>(tracks.size()) < needed) tracks.push_back({});
}

struct GridScratch {
  std::vector<GridItem> items;
  std::vector<Track> columns;
  std::vector<Track> rows;
  std::vector<bool> cells;
  std::vector<bool> inflexible;
  std::vector<float> row_baseline;
  void clear() {
    items.clear();
    columns.clear();
    rows.clear();
    cells.clear();
    inflexible.clear();
    row_baseline.clear();
  }
};

}  // namespace

struct GridLayout {
  Computation& c;
  NodeId id;
  const LayoutInputs& inputs;
  Style style;
  ResolvedBox box;
  GridScratch& scratch;
  std::vector<GridItem>& items;
  std::vector<Track>& columns;
  std::vector<Track>& rows;
  OptionalSize inner;

  void place_items();
  // Sizes one axis's tracks; `inner` is the content size when definite.
  void size_tracks(std::vector<Track>& tracks, bool is_columns, std::optional<float> inner, AvailableSpace space,
                   float gap);
  float contribution(GridItem& item, bool is_columns, AvailableSpace::Kind mode, OptionalSize inner_size);
  LayoutOutput run();
};

LayoutOutput Computation::compute_grid(NodeId id, const LayoutInputs& inputs) {
  const auto scratch = ScratchStack<GridScratch>::of_this_thread().acquire();
  GridLayout layout{*this, id, inputs, node(id).style, {}, *scratch, scratch->items, scratch->columns,
                    scratch->rows, {}};
  return layout.run();
}

void GridLayout::place_items() {
  const int explicit_columns = style.grid_template_columns ? style.grid_template_columns->count : 0;
  const int explicit_rows = style.grid_template_rows ? style.grid_template_rows->count : 0;
  int column_count = explicit_columns;
  for (GridItem& item : items) {
    const Style& s = c.node(item.id).style;
    std::tie(item.column, item.column_span) = resolve_placement(s.grid_column, explicit_columns);
    std::tie(item.row, item.row_span) = resolve_placement(s.grid_row, explicit_rows);
    column_count = std::max(column_count, item.column >= 0 ? item.column + item.column_span : item.column_span);
  }
  column_count = std::max(column_count, 1);
  Occupancy occupied{column_count, scratch.cells};
  // Items fixed in both axes first, then those fixed to a row, then the rest
  // from a cursor that only moves forward.
  for (GridItem& item : items) {
    if (item.row >= 0 && item.column >= 0) occupied.take(item.row, item.column, item.row_span, item.column_span);
  }
  for (GridItem& item : items) {
    if (item.row < 0 || item.column >= 0) continue;
    int column = 0;
    while (!occupied.free(item.row, column, item.row_span, item.column_span)) ++column;
    item.column = column;
    occupied.take(item.row, item.column, item.row_span, item.column_span);
  }
  int cursor_row = 0, cursor_column = 0;
  for (GridItem& item : items) {
    if (item.row >= 0) continue;
    if (item.column >= 0) {
      if (item.column < cursor_column) ++cursor_row;
      cursor_column = item.column;
      while (!occupied.free(cursor_row, item.column, item.row_span, item.column_span)) ++cursor_row;
    } else {
      for (;;) {
        while (cursor_column + item.column_span <= column_count &&
               !occupied.free(cursor_row, cursor_column, item.row_span, item.column_span)) {
          ++cursor_column;
        }
        if (cursor_column + item.column_span <= column_count) break;
        ++cursor_row;
        cursor_column = 0;
      }
      item.column = cursor_column;
    }
    item.row = cursor_row;
    occupied.take(item.row, item.column, item.row_span, item.column_span);
    cursor_column = item.column + item.column_span;
  }
  int row_count = std::max(explicit_rows, 0);
  for (const GridItem& item : items) row_count = std::max(row_count, item.row + item.row_span);
  make_tracks(columns, style.grid_template_columns, column_count);
  make_tracks(rows, style.grid_template_rows, row_count);
}

float GridLayout::contribution(GridItem& item, bool is_columns, AvailableSpace::Kind mode, OptionalSize inner_size) {
  const float margins = is_columns ? item.box.margin.left.value_or(0) + item.box.margin.right.value_or(0)
                                   : item.box.margin.top.value_or(0) + item.box.margin.bottom.value_or(0);
  if (is_columns) {
    if (item.box.size.width) return *item.box.size.width + margins;
    const AvailableSpace space{mode, 0};
    const LayoutOutput out = c.compute_child(
        item.id, LayoutInputs{{std::nullopt, item.box.size.height}, inner_size, {space, AvailableSpace::max_content()},
                              RunMode::ComputeSize, SizingMode::InherentSize, false});
    return out.size.width + margins;
  }
  if (item.box.size.height) return *item.box.size.height + margins;
  const LayoutOutput out = c.compute_child(
      item.id, LayoutInputs{{item.width, std::nullopt}, inner_size,
                            {AvailableSpace::definite(item.width), AvailableSpace::max_content()}, RunMode::ComputeSize,
                            SizingMode::InherentSize, false});
  return out.size.height + margins;
}

void GridLayout::size_tracks(std::vector<Track>& tracks, bool is_columns, std::optional<float> inner_size,
                             AvailableSpace space, float gap) {
  for (Track& track : tracks) {
    track.base = 0;
    track.limit = track.max == MaxKind::Fraction ? 0 : infinity;
  }
  auto start_of = [&](const GridItem& item) { return is_columns ? item.column : item.row; };
  auto span_of = [&](const GridItem& item) { return is_columns ? item.column_span : item.row_span; };
  auto min_intrinsic = [](const Track& t) { return t.min != MinKind::Zero; };
  auto max_intrinsic = [](const Track& t) { return t.max != MaxKind::Fraction; };

  // Items by span, shortest first: each span's contributions go to the
  // tracks it crosses that size by content.
  int longest = 1;
  for (const GridItem& item : items) longest = std::max(longest, span_of(item));
  for (int span = 1; span <= longest; ++span) {
    for (GridItem& item : items) {
      if (span_of(item) != span) continue;
      const int first = start_of(item);
      const Style& item_style = c.node(item.id).style;
      const Overflow overflow = is_columns ? item_style.overflow_x : item_style.overflow_y;
      bool crosses_fraction = false;
      for (int t = first; t < first + span; ++t) crosses_fraction |= tracks[static_cast<std::size_t>(t)].max == MaxKind::Fraction;
      const float spanned_gaps = gap * static_cast<float>(span - 1);

      const float min_content = contribution(item, is_columns, AvailableSpace::Kind::MinContent, inner);
      // An `auto` minimum takes the item's minimum contribution, which is 0
      // for a box that clips its overflow; a min-content minimum always
      // takes the min-content contribution.
      const float minimum = overflow == Overflow::Visible ? min_content : 0;
      if (crosses_fraction && span > 1) {
        // Only the fr tracks grow, each to its equal share of what the other
        // spanned tracks and gaps leave of the item (as browsers do; an fr
        // track already larger keeps its size).
        float fixed = spanned_gaps;
        int fractions = 0;
        for (int t = first; t < first + span; ++t) {
          const Track& track = tracks[static_cast<std::size_t>(t)];
          if (track.max == MaxKind::Fraction) {
            ++fractions;
          } else {
            fixed += track.base;
          }
        }
        const float share = (min_content - fixed) / static_cast<float>(fractions);
        for (int t = first; t < first + span; ++t) {
          Track& track = tracks[static_cast<std::size_t>(t)];
          if (track.max == MaxKind::Fraction && min_intrinsic(track)) track.base = std::max(track.base, share);
        }
        continue;
      }
      // First every intrinsic minimum grows for the minimum contribution,
      // then the min-content minimums for the min-content contribution.
      auto grow_bases = [&](float wanted, auto grows) {
        float base_sum = spanned_gaps;
        int growable = 0;
        for (int t = first; t < first + span; ++t) {
          const Track& track = tracks[static_cast<std::size_t>(t)];
          base_sum += track.base;
          if (grows(track)) ++growable;
        }
        if (wanted <= base_sum || growable == 0) return;
        const float share = (wanted - base_sum) / static_cast<float>(growable);
        for (int t = first; t < first + span; ++t) {
          Track& track = tracks[static_cast<std::size_t>(t)];
          if (grows(track)) track.base += share;
        }
      };
      grow_bases(minimum, min_intrinsic);
      grow_bases(min_content, [](const Track& t) { return t.min == MinKind::MinContent; });
      if (crosses_fraction) continue;
      const float max_content = contribution(item, is_columns, AvailableSpace::Kind::MaxContent, inner);
      float limit_sum = spanned_gaps;
      int growable_limits = 0;
      for (int t = first; t < first + span; ++t) {
        const Track& track = tracks[static_cast<std::size_t>(t)];
        limit_sum += track.limit == infinity ? track.base : track.limit;
        if (max_intrinsic(track)) ++growable_limits;
      }
      for (int t = first; t < first + span; ++t) {
        Track& track = tracks[static_cast<std::size_t>(t)];
        if (!max_intrinsic(track)) continue;
        const float current = track.limit == infinity ? track.base : track.limit;
        const float share = max_content > limit_sum ? (max_content - limit_sum) / static_cast<float>(growable_limits) : 0;
        track.limit = current + share;
      }
    }
  }
  if (!is_columns) {
    // Items sharing a baseline in a row need its tallest part above the
    // baseline (their synthesized baseline is the bottom border edge) plus
    // its deepest part below it.
    for (std::size_t r = 0; r < tracks.size(); ++r) {
      float ascent = 0, descent = 0;
      bool any = false;
      for (GridItem& item : items) {
        if (item.align != AlignItems::Baseline || item.row_span != 1 || item.row != static_cast<int>(r)) continue;
        const float margin_top = item.box.margin.top.value_or(0);
        const float margin_bottom = item.box.margin.bottom.value_or(0);
        const float height = item.box.size.height
                                 ? *item.box.size.height
                                 : contribution(item, false, AvailableSpace::Kind::MaxContent, inner) - margin_top -
                                       margin_bottom;
        ascent = std::max(ascent, margin_top + item.box.clamp_height(height));
        descent = std::max(descent, margin_bottom);
        any = true;
      }
      if (!any) continue;
      Track& track = tracks[r];
      if (min_intrinsic(track)) track.base = std::max(track.base, ascent + descent);
      if (max_intrinsic(track)) {
        track.limit = std::max(track.limit == infinity ? track.base : track.limit, ascent + descent);
      }
    }
  }
  for (Track& track : tracks) {
    if (track.limit == infinity) track.limit = track.base;
    track.limit = std::max(track.limit, track.base);
  }

  const float gaps = tracks.empty() ? 0 : gap * static_cast<float>(tracks.size() - 1);
  auto base_sum = [&] {
    float sum = gaps;
    for (const Track& track : tracks) sum += track.base;
    return sum;
  };
  // Grow tracks toward their limits: all the way when the space is
  // indefinite (max-content), as far as the free space goes otherwise.
  if (inner_size) {
    float free = *inner_size - base_sum();
    while (free > 1e-4f) {
      int open = 0;
      float smallest_room = infinity;
      for (const Track& track : tracks) {
        if (track.limit - track.base > 1e-4f) {
          ++open;
          smallest_room = std::min(smallest_room, track.limit - track.base);
        }
      }
      if (open == 0) break;
      const float share = std::min(free / static_cast<float>(open), smallest_room);
      for (Track& track : tracks) {
        if (track.limit - track.base > 1e-4f) track.base += share;
      }
      free -= share * static_cast<float>(open);
    }
  } else if (space.kind != AvailableSpace::Kind::MinContent) {
    for (Track& track : tracks) track.base = track.limit;
  }

  // fr tracks share what is left, none smaller than its own base.
  std::size_t fractions = 0;
  for (const Track& track : tracks) fractions += track.max == MaxKind::Fraction ? 1 : 0;
  if (fractions > 0) {
    float fraction = 0;
    if (inner_size) {
      std::vector<bool>& inflexible = scratch.inflexible;
      inflexible.assign(tracks.size(), false);
      for (;;) {
        float leftover = *inner_size - gaps;
        float factors = 0;
        for (std::size_t t = 0; t < tracks.size(); ++t) {
          if (tracks[t].max == MaxKind::Fraction && !inflexible[t]) {
            factors += 1;
          } else {
            leftover -= tracks[t].base;
          }
        }
        fraction = factors > 0 ? std::max(leftover, 0.0f) / factors : 0;
        bool changed = false;
        for (std::size_t t = 0; t < tracks.size(); ++t) {
          if (tracks[t].max == MaxKind::Fraction && !inflexible[t] && tracks[t].base > fraction) {
            inflexible[t] = true;
            changed = true;
          }
        }
        if (!changed) break;
      }
    } else if (space.kind != AvailableSpace::Kind::MinContent) {
      for (const Track& track : tracks) {
        if (track.max == MaxKind::Fraction) fraction = std::max(fraction, track.base);
      }
      for (GridItem& item : items) {
        const int first = start_of(item);
        const int span = span_of(item);
        float fixed = gap * static_cast<float>(span - 1);
        float factors = 0;
        for (int t = first; t < first + span; ++t) {
          const Track& track = tracks[static_cast<std::size_t>(t)];
          if (track.max == MaxKind::Fraction) {
            factors += 1;
          } else {
            fixed += track.base;
          }
        }
        if (factors == 0) continue;
        const float max_content = contribution(item, is_columns, AvailableSpace::Kind::MaxContent, inner);
        fraction = std::max(fraction, (max_content - fixed) / factors);
      }
    }
    for (Track& track : tracks) {
      if (track.max == MaxKind::Fraction) track.base = std::max(track.base, fraction);
    }
  }

  // `auto` tracks stretch into any space left, unless the content is
  // distributed otherwise.
  const std::optional<AlignContent> distribution = is_columns ? style.justify_content : style.align_content;
  if (inner_size && (!distribution || *distribution == AlignContent::Stretch)) {
    const float free = *inner_size - base_sum();
    std::size_t autos = 0;
    for (const Track& track : tracks) autos += track.max == MaxKind::Auto ? 1 : 0;
    if (free > 0 && autos > 0) {
      for (Track& track : tracks) {
        if (track.max == MaxKind::Auto) track.base += free / static_cast<float>(autos);
      }
    }
  }
}

LayoutOutput GridLayout::run() {
  box = resolve_box(style, inputs.parent_size);
  const bool perform = inputs.run_mode == RunMode::PerformLayout;
  OptionalSize size = inputs.sizing_mode == SizingMode::InherentSize ? box.size : OptionalSize{};
  if (inputs.known.width) size.width = inputs.known.width;
  if (inputs.known.height) size.height = inputs.known.height;
  if (!perform && size.width && size.height) return LayoutOutput{{*size.width, *size.height}, {}, {}, false};

  const float pb_width = box.padding_border_width();
  const float pb_height = box.padding_border_height();
  auto inner_of = [](std::optional<float> outer, float pb) {
    return outer ? std::optional<float>(std::max(*outer - pb, 0.0f)) : std::nullopt;
  };
  inner = {inner_of(size.width, pb_width), inner_of(size.height, pb_height)};

  for (NodeId child : c.node(id).children) {
    const Style& child_style = c.node(child).style;
    if (child_style.display == Display::None || child_style.position == Position::Absolute) continue;
    GridItem item;
    item.id = child;
    item.box = resolve_box(child_style, inner);
    item.align = child_style.align_self.value_or(style.align_items.value_or(AlignItems::Stretch));
    items.push_back(item);
  }
  place_items();

  // Columns: against the content width, or (without one) the offered space.
  const float margin_width = box.margin.left.value_or(0) + box.margin.right.value_or(0);
  AvailableSpace width_space = inputs.space.width;
  if (width_space.is_definite()) width_space = AvailableSpace::definite(std::max(width_space.value - margin_width - pb_width, 0.0f));
  float column_gap = resolve_or_zero(style.gap.width, inner.width);
  if (inner.width) {
    size_tracks(columns, true, inner.width, AvailableSpace::definite(*inner.width), column_gap);
  } else {
    // Fit the offered space between the grid's min- and max-content widths.
    size_tracks(columns, true, std::nullopt, AvailableSpace::max_content(), column_gap);
    float max_content = column_gap * static_cast<float>(columns.size() - 1);
    for (const Track& t : columns) max_content += t.base;
    float width = max_content;
    if (width_space.kind == AvailableSpace::Kind::MinContent || width_space.is_definite()) {
      size_tracks(columns, true, std::nullopt, AvailableSpace::min_content(), column_gap);
      float min_content = column_gap * static_cast<float>(columns.size() - 1);
      for (const Track& t : columns) min_content += t.base;
      width = width_space.is_definite() ? std::min(std::max(min_content, width_space.value), max_content) : min_content;
    }
    size.width = box.clamp_width(width + pb_width);
    inner.width = std::max(*size.width - pb_width, 0.0f);
    column_gap = resolve_or_zero(style.gap.width, inner.width);
    size_tracks(columns, true, inner.width, AvailableSpace::definite(*inner.width), column_gap);
  }
  for (GridItem& item : items) {
    float area = column_gap * static_cast<float>(item.column_span - 1);
    for (int t = item.column; t < item.column + item.column_span; ++t) area += columns[static_cast<std::size_t>(t)].base;
    // An item's percentages resolve against its grid area; its height is not
    // known while the rows are sized, so percentage heights count as auto.
    item.box = resolve_box(c.node(item.id).style, OptionalSize{area, std::nullopt});
    const float margins = item.box.margin.left.value_or(0) + item.box.margin.right.value_or(0);
    const bool auto_margin = !item.box.margin.left || !item.box.margin.right;
    if (item.box.size.width) {
      item.width = *item.box.size.width;
    } else if (auto_margin) {
      const float fit = std::max(area - margins, 0.0f);
      const float max_content = contribution(item, true, AvailableSpace::Kind::MaxContent, inner) - margins;
      const float min_content = contribution(item, true, AvailableSpace::Kind::MinContent, inner) - margins;
      item.width = item.box.clamp_width(std::min(std::max(min_content, fit), max_content));
    } else {
      item.width = item.box.clamp_width(area - margins);
    }
  }

  float row_gap = resolve_or_zero(style.gap.height, inner.height);
  size_tracks(rows, false, inner.height, inner.height ? AvailableSpace::definite(*inner.height) : AvailableSpace::max_content(),
              row_gap);
  if (!inner.height) {
    float content = row_gap * static_cast<float>(rows.empty() ? 0 : rows.size() - 1);
    for (const Track& t : rows) content += t.base;
    const float natural = content + pb_height;
    size.height = box.clamp_height(natural);
    inner.height = std::max(*size.height - pb_height, 0.0f);
    // A percentage gap resolves against the height the rows gave.
    row_gap = resolve_or_zero(style.gap.height, inner.height);
    // A min- or max-height that moved the grid sizes the rows again against
    // it, so `auto` rows stretch into a min-height.
    if (*size.height != natural) {
      size_tracks(rows, false, inner.height, AvailableSpace::definite(*inner.height), row_gap);
    }
  }
  const LayoutOutput output{{*size.width, *size.height}, {}, {}, false};
  if (!perform) return output;

  const bool rtl = style.direction == Direction::Rtl;
  auto position_tracks = [](std::vector<Track>& tracks, float inner_size, float gap, AlignContent value) {
    float used = tracks.empty() ? 0 : gap * static_cast<float>(tracks.size() - 1);
    for (const Track& t : tracks) used += t.base;
    const auto [start, between] = distribute_content(value, inner_size - used, tracks.size());
    float cursor = start;
    for (Track& t : tracks) {
      t.offset = cursor;
      cursor += t.base + gap + between;
    }
  };
  position_tracks(columns, *inner.width, column_gap, style.justify_content.value_or(AlignContent::Start));
  position_tracks(rows, *inner.height, row_gap, style.align_content.value_or(AlignContent::Start));

  const float content_left = box.border.left + box.padding.left;
  const float content_top = box.border.top + box.padding.top;
  // Baselines are synthesized at the bottom border edge: baseline items of a
  // row share the lowest one.
  std::vector<float>& row_baseline = scratch.row_baseline;
  row_baseline.assign(rows.size(), 0);
  for (GridItem& item : items) {
    if (item.align != AlignItems::Baseline) continue;
    const float height = item.box.size.height ? *item.box.size.height : contribution(item, false, AvailableSpace::Kind::MaxContent, inner) -
                                                                             item.box.margin.top.value_or(0) - item.box.margin.bottom.value_or(0);
    item.height = item.box.clamp_height(height);
    float& baseline = row_baseline[static_cast<std::size_t>(item.row)];
    baseline = std::max(baseline, item.box.margin.top.value_or(0) + item.height);
  }
  for (GridItem& item : items) {
    const Track& first_column = columns[static_cast<std::size_t>(item.column)];
    const Track& last_column = columns[static_cast<std::size_t>(item.column + item.column_span - 1)];
    const Track& first_row = rows[static_cast<std::size_t>(item.row)];
    const Track& last_row = rows[static_cast<std::size_t>(item.row + item.row_span - 1)];
    const float area_x = first_column.offset;
    const float area_width = last_column.offset + last_column.base - area_x;
    const float area_y = first_row.offset;
    const float area_height = last_row.offset + last_row.base - area_y;
    const OptionalSize area{area_width, area_height};
    item.box = resolve_box(c.node(item.id).style, area);

    const std::optional<float> margin_top = item.box.margin.top;
    const std::optional<float> margin_bottom = item.box.margin.bottom;
    const float margins_y = margin_top.value_or(0) + margin_bottom.value_or(0);
    std::optional<float> height = item.box.size.height;
    const bool stretch = item.align == AlignItems::Stretch && margin_top && margin_bottom;
    if (!height && stretch) height = item.box.clamp_height(area_height - margins_y);
    const LayoutOutput out = c.compute_child(
        item.id, LayoutInputs{{item.width, height}, area,
                              {AvailableSpace::definite(area_width), AvailableSpace::definite(area_height)},
                              RunMode::PerformLayout, SizingMode::InherentSize, false});

    // Inline axis: auto margins share the room, else the item starts at
    // the area's start side.
    const std::optional<float> margin_start = rtl ? item.box.margin.right : item.box.margin.left;
    const std::optional<float> margin_end = rtl ? item.box.margin.left : item.box.margin.right;
    const float free_x = area_width - out.size.width - margin_start.value_or(0) - margin_end.value_or(0);
    float x = margin_start.value_or(0);
    if (free_x > 0 && !margin_start && !margin_end) x += free_x / 2;
    else if (free_x > 0 && !margin_start) x += free_x;
    float logical_x = area_x + x;
    const float physical_x = rtl ? *inner.width - logical_x - out.size.width : logical_x;

    const float free_y = area_height - out.size.height - margins_y;
    float y = margin_top.value_or(0);
    if (!margin_top || !margin_bottom) {
      if (free_y > 0 && !margin_top && !margin_bottom) y += free_y / 2;
      else if (free_y > 0 && !margin_top) y += free_y;
    } else {
      switch (item.align) {
        case AlignItems::End:
        case AlignItems::FlexEnd:
          y += free_y;
          break;
        case AlignItems::Center:
          y += free_y / 2;
          break;
        case AlignItems::Baseline:
          if (item.row_span == 1) y = row_baseline[static_cast<std::size_t>(item.row)] - out.size.height;
          break;
        default:
          break;
      }
    }
    c.node(item.id).layout.location = {content_left + physical_x, content_top + area_y + y};
  }

  // The grid container is the containing block of its absolute children, and
  // auto grid lines stand for its padding edges: with auto insets a child
  // sits at the padding box's start corner.
  const float padding_box_width = output.size.width - box.border.left - box.border.right;
  const float padding_box_height = output.size.height - box.border.top - box.border.bottom;
  for (NodeId child : c.node(id).children) {
    const Style& child_style = c.node(child).style;
    if (child_style.display == Display::None) {
      c.hide_subtree(child);
      continue;
    }
    if (child_style.position != Position::Absolute) continue;
    c.place_absolute(child, box, output.size,
                     StaticPosition{box.border.left, padding_box_width, rtl ? 1.0f : 0.0f, box.border.top,
                                    padding_box_height, 0});
  }
  return output;
}

}  // namespace zeph::layout::engine
