// Runs in the allocation-counting program, to show that a layout computation
// over a tree it has computed before allocates nothing: flex lines, item
// records and grid tracks live in scratch kept across computations.

#include <gtest/gtest.h>

#include "allocation_counter.hpp"
#include "layout_mixed_tree.hpp"

namespace zeph::layout::engine::testing {
namespace {

void compute_at_width(LayoutTree& tree, NodeId root, float width) {
  Style style = tree.style(root);
  style.size.width = px(width);
  tree.set_style(root, style);  // every node below gets new inputs, so nothing answers from the cache
  auto measure = [](Size<std::optional<float>> known, Size<AvailableSpace> space, NodeId node, NodeContext* context,
                    const Style& s) { return measure_items(known, space, node, context, s); };
  tree.compute_layout(root, {AvailableSpace::definite(1400), AvailableSpace::max_content()}, measure);
}

TEST(LayoutAllocation, ASteadyStateComputationAllocatesNothing) {
  LayoutTree tree;
  const MixedTree mixed = build_mixed_tree(tree, 2000);
  compute_at_width(tree, mixed.root, 1200);
  compute_at_width(tree, mixed.root, 900);

  const std::size_t before = allocation_count();
  ComputeProbe probe;
  tree.set_compute_probe(&probe);
  for (float width : {1200.0f, 900.0f, 1200.0f}) compute_at_width(tree, mixed.root, width);
  tree.set_compute_probe(nullptr);
  EXPECT_EQ(allocation_count() - before, 0u);
  EXPECT_GT(probe.misses, 3 * mixed.nodes) << "the computations did the whole work";
}

}  // namespace
}  // namespace zeph::layout::engine::testing
