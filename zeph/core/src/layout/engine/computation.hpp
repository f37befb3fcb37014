#pragma once

// One run of the layout computation: every algorithm is reached through
// `compute_child`, which picks the algorithm by display type and keeps the
// per-node cache.

#include "layout/engine/box_model.hpp"
#include "zeph/layout/engine/tree.hpp"

namespace zeph::layout::engine {

struct LayoutInputs {
  OptionalSize known;           // border-box sizes the container already fixed
  OptionalSize parent_size;     // containing block, for percentages
  Size<AvailableSpace> space;   // border-box space offered
  RunMode run_mode = RunMode::PerformLayout;
  SizingMode sizing_mode = SizingMode::InherentSize;
  bool in_block_flow = false;   // margins may collapse with the container's
};

// Where an absolutely positioned box with auto insets goes along each axis:
// a fraction of the free room in the area it would have occupied in flow
// (0 at the start, 1 at the end).
struct StaticPosition {
  float x_start = 0, x_extent = 0, x_fraction = 0;
  float y_start = 0, y_extent = 0, y_fraction = 0;
};

struct Computation {
  LayoutTree& tree;
  MeasureFunction measure;

  LayoutTree::Node& node(NodeId id) { return tree.node(id); }

  LayoutOutput compute_child(NodeId id, const LayoutInputs& inputs);
  void compute_root(NodeId root, Size<AvailableSpace> space);
  void hide_subtree(NodeId id);

  LayoutOutput compute_leaf(NodeId id, const LayoutInputs& inputs);
  LayoutOutput compute_block(NodeId id, const LayoutInputs& inputs);
  LayoutOutput compute_flex(NodeId id, const LayoutInputs& inputs);
  LayoutOutput compute_grid(NodeId id, const LayoutInputs& inputs);
  // Lays out an absolutely positioned child against the container's padding
  // box; `container_size` is the container's border box.
  void place_absolute(NodeId child, const ResolvedBox& container, Size<float> container_size,
                      const StaticPosition& static_position);
  // Width of a block container's content at min- or max-content.
  float block_intrinsic_width(NodeId id, AvailableSpace::Kind mode);
};

}  // namespace zeph::layout::engine
