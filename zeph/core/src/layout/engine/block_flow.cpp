// Block flow: in-flow children stack vertically, each as wide as the content
// box unless it says otherwise, with vertical margins collapsing where no
// padding, border or formatting context keeps them apart. Absolutely
// positioned children are placed afterwards against the padding box.

#include <algorithm>
#include <span>
#include <vector>

#include "layout/engine/computation.hpp"
#include "layout/engine/scratch.hpp"

namespace zeph::layout::engine {

namespace {

struct HorizontalPlacement {
  float x = 0;  // border-box left edge, from the container's content-box left edge
};

// Resolves auto margins and the over-constrained case: in a left-to-right
// container the right margin gives way, in a right-to-left one the left.
HorizontalPlacement place_horizontally(const ResolvedBox& child, float width, float available, Direction direction) {
  std::optional<float> left = child.margin.left;
  std::optional<float> right = child.margin.right;
  float free = available - width - left.value_or(0) - right.value_or(0);
  if (free < 0) {
    left = left.value_or(0);
    right = right.value_or(0);
  }
  if (!left && !right) return {free / 2};
  if (!left) return {free};
  if (!right) return {*left};
  if (direction == Direction::Rtl) return {available - width - *right};
  return {*left};
}

// An absolute child waits for the flow to end, with the flow position it
// would have taken.
struct DeferredAbsolute {
  NodeId child;
  float static_y;
};

struct BlockScratch {
  std::vector<DeferredAbsolute> absolute_children;
  void clear() { absolute_children.clear(); }
};

bool is_in_flow(const Style& style) { return style.position != Position::Absolute && style.display != Display::None; }

}  // namespace

float Computation::block_intrinsic_width(NodeId id, AvailableSpace::Kind mode) {
  const AvailableSpace space{mode, 0};
  float widest = 0;
  const std::span<const NodeId> children = node(id).children;
  for (NodeId child : children) {
    const Style& child_style = node(child).style;
    if (!is_in_flow(child_style)) continue;
    const ResolvedBox child_box = resolve_box(child_style, OptionalSize{});
    float width;
    if (child_box.size.width) {
      width = *child_box.size.width;
    } else {
      width = compute_child(child, LayoutInputs{{std::nullopt, child_box.size.height}, {}, {space, space},
                                                RunMode::ComputeSize, SizingMode::InherentSize, true})
                  .size.width;
    }
    widest = std::max(widest, width + child_box.margin.left.value_or(0) + child_box.margin.right.value_or(0));
  }
  return widest;
}

LayoutOutput Computation::compute_block(NodeId id, const LayoutInputs& inputs) {
  const Style style = node(id).style;
  const ResolvedBox box = resolve_box(style, inputs.parent_size);
  const bool perform = inputs.run_mode == RunMode::PerformLayout;

  // Width: fixed by the container, by the style, or by the content.
  std::optional<float> width = inputs.known.width;
  if (!width && inputs.sizing_mode == SizingMode::InherentSize) width = box.size.width;
  if (!width) {
    const float pb = box.padding_border_width();
    if (inputs.space.width.is_definite()) {
      // Shrink to fit the offered space.
      const float min_content = block_intrinsic_width(id, AvailableSpace::Kind::MinContent) + pb;
      const float max_content = block_intrinsic_width(id, AvailableSpace::Kind::MaxContent) + pb;
      width = std::min(std::max(min_content, inputs.space.width.value), max_content);
    } else {
      width = block_intrinsic_width(id, inputs.space.width.kind) + pb;
    }
    width = box.clamp_width(*width);
  }

  std::optional<float> height = inputs.known.height;
  if (!height && inputs.sizing_mode == SizingMode::InherentSize) {
    height = box.size.height;
    if (!height && style.aspect_ratio && *style.aspect_ratio > 0) height = box.clamp_height(*width / *style.aspect_ratio);
  }

  const float content_width = std::max(*width - box.padding_border_width(), 0.0f);
  const std::optional<float> content_height =
      height ? std::optional<float>(std::max(*height - box.padding_border_height(), 0.0f)) : std::nullopt;
  const OptionalSize containing_block{content_width, content_height};
  const AvailableSpace child_height_space =
      content_height ? AvailableSpace::definite(*content_height) : inputs.space.height;

  const bool own_top_collapses = inputs.in_block_flow && !establishes_formatting_context(style) &&
                                 box.padding.top == 0 && box.border.top == 0;
  // A minimum height keeps the last child's bottom margin inside.
  const bool own_bottom_collapses = inputs.in_block_flow && !establishes_formatting_context(style) &&
                                    box.padding.bottom == 0 && box.border.bottom == 0 && !height &&
                                    box.min_size.height.value_or(0) == 0;

  const float content_left = box.border.left + box.padding.left;
  const float content_top = box.border.top + box.padding.top;
  float y = content_top;
  CollapsibleMargins pending;             // margins meeting at the current position
  CollapsibleMargins first_child_top;     // margins that pass through the top edge
  bool collapsing_with_top = own_top_collapses;
  const auto scratch = ScratchStack<BlockScratch>::of_this_thread().acquire();
  std::vector<DeferredAbsolute>& absolute_children = scratch->absolute_children;

  const std::span<const NodeId> children = node(id).children;
  for (NodeId child : children) {
    const Style& child_style = node(child).style;
    if (child_style.display == Display::None) {
      if (perform) hide_subtree(child);
      continue;
    }
    if (child_style.position == Position::Absolute) {
      absolute_children.push_back({child, y});
      continue;
    }
    const ResolvedBox child_box = resolve_box(child_style, containing_block);
    std::optional<float> child_width = child_box.size.width;
    if (!child_width) {
      child_width = child_box.clamp_width(content_width - child_box.margin.left.value_or(0) -
                                          child_box.margin.right.value_or(0));
    }
    const HorizontalPlacement placement = place_horizontally(child_box, *child_width, content_width, style.direction);
    const LayoutOutput out = compute_child(
        child, LayoutInputs{{child_width, std::nullopt}, containing_block,
                            {AvailableSpace::definite(content_width), child_height_space}, inputs.run_mode,
                            SizingMode::InherentSize, true});
    const CollapsibleMargins top = CollapsibleMargins::of(child_box.margin.top.value_or(0)).with(out.top_margin);
    const CollapsibleMargins bottom =
        CollapsibleMargins::of(child_box.margin.bottom.value_or(0)).with(out.bottom_margin);

    float child_y;
    if (out.margins_collapse_through) {
      pending = pending.with(top).with(bottom);
      child_y = collapsing_with_top ? y : y + pending.resolve();
    } else if (collapsing_with_top) {
      first_child_top = first_child_top.with(pending).with(top);
      child_y = y;
      y = child_y + out.size.height;
      pending = bottom;
      collapsing_with_top = false;
    } else {
      child_y = y + pending.with(top).resolve();
      y = child_y + out.size.height;
      pending = bottom;
    }
    if (perform) node(child).layout.location = {content_left + placement.x, child_y};
  }

  LayoutOutput output;
  float content_end;
  const bool nothing_in_flow = collapsing_with_top;
  if (nothing_in_flow && own_top_collapses) {
    // Every child let its margins through: they reach the top edge.
    first_child_top = first_child_top.with(pending);
    content_end = y;
  } else if (own_bottom_collapses) {
    output.bottom_margin = pending;
    content_end = y;
  } else {
    content_end = y + pending.resolve();
  }
  if (own_top_collapses) output.top_margin = first_child_top;

  if (!height) height = box.clamp_height(content_end + box.padding.bottom + box.border.bottom);
  output.size = {*width, *height};
  if (nothing_in_flow && own_top_collapses && own_bottom_collapses && *height == 0) {
    output.margins_collapse_through = true;
    output.bottom_margin = first_child_top;
  }

  if (perform) {
    const float content_width_final = *width - box.padding_border_width();
    for (const DeferredAbsolute& deferred : absolute_children) {
      // Where the box would have been in flow: the start side of the content box.
      const StaticPosition static_position{content_left, content_width_final,
                                           style.direction == Direction::Rtl ? 1.0f : 0.0f,
                                           deferred.static_y, 0, 0};
      place_absolute(deferred.child, box, {*width, *height}, static_position);
    }
  }
  return output;
}

void Computation::place_absolute(NodeId child, const ResolvedBox& box, Size<float> container_size,
                                 const StaticPosition& static_position) {
  // The containing block is the padding box.
  const float padding_box_width = container_size.width - box.border.left - box.border.right;
  const float padding_box_height = container_size.height - box.border.top - box.border.bottom;
  const OptionalSize padding_box{padding_box_width, padding_box_height};
  const Style& child_style = node(child).style;
  const ResolvedBox child_box = resolve_box(child_style, padding_box);
  const std::optional<float> left = resolve(child_style.inset.left, padding_box_width);
  const std::optional<float> right = resolve(child_style.inset.right, padding_box_width);
  const std::optional<float> top = resolve(child_style.inset.top, padding_box_height);
  const std::optional<float> bottom = resolve(child_style.inset.bottom, padding_box_height);
  const float margin_left = child_box.margin.left.value_or(0);
  const float margin_right = child_box.margin.right.value_or(0);
  const float margin_top = child_box.margin.top.value_or(0);
  const float margin_bottom = child_box.margin.bottom.value_or(0);

  OptionalSize child_size = child_box.size;
  if (!child_size.width && left && right) {
    child_size.width = child_box.clamp_width(padding_box_width - *left - *right - margin_left - margin_right);
  }
  if (!child_size.height && top && bottom) {
    child_size.height = child_box.clamp_height(padding_box_height - *top - *bottom - margin_top - margin_bottom);
  }
  child_size = apply_aspect_ratio(child_size, child_style.aspect_ratio);
  const float width_space = padding_box_width - left.value_or(0) - right.value_or(0) - margin_left - margin_right;
  const float height_space = padding_box_height - top.value_or(0) - bottom.value_or(0) - margin_top - margin_bottom;
  const LayoutOutput out =
      compute_child(child, LayoutInputs{child_size, padding_box,
                                        {AvailableSpace::definite(std::max(width_space, 0.0f)),
                                         AvailableSpace::definite(std::max(height_space, 0.0f))},
                                        RunMode::PerformLayout, SizingMode::InherentSize, false});

  // With both insets set, auto margins share what the box leaves (a
  // negative share goes to the end side); with none auto the end inset gives
  // way: the right one in a left-to-right container, the left one otherwise.
  const std::optional<NodeId> parent = node(child).parent;
  const bool rtl = parent && node(*parent).style.direction == Direction::Rtl;
  float x;
  if (left && right) {
    const std::optional<float>& left_margin = child_box.margin.left;  // absent: auto
    const std::optional<float>& right_margin = child_box.margin.right;
    const float free = padding_box_width - *left - *right - out.size.width - margin_left - margin_right;
    float start = margin_left;
    if (!left_margin && !right_margin) {
      start = free >= 0 ? free / 2 : (rtl ? free : 0);
    } else if (!left_margin) {
      start = free;
    } else if (right_margin && rtl) {
      start = margin_left + free;
    }
    x = box.border.left + *left + start;
  } else if (left) {
    x = box.border.left + *left + margin_left;
  } else if (right) {
    x = box.border.left + padding_box_width - *right - margin_right - out.size.width;
  } else {
    x = static_position.x_start + margin_left +
        static_position.x_fraction * (static_position.x_extent - out.size.width - margin_left - margin_right);
  }
  float y;
  if (top && bottom) {
    const float free = padding_box_height - *top - *bottom - out.size.height - margin_top - margin_bottom;
    float start = margin_top;
    if (!child_box.margin.top && !child_box.margin.bottom) {
      start = free >= 0 ? free / 2 : 0;
    } else if (!child_box.margin.top) {
      start = free;
    }
    y = box.border.top + *top + start;
  } else if (top) {
    y = box.border.top + *top + margin_top;
  } else if (bottom) {
    y = box.border.top + padding_box_height - *bottom - margin_bottom - out.size.height;
  } else {
    y = static_position.y_start + margin_top +
        static_position.y_fraction * (static_position.y_extent - out.size.height - margin_top - margin_bottom);
  }
  node(child).layout.location = {x, y};
}

}  // namespace zeph::layout::engine
