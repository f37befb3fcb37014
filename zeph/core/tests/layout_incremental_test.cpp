// Incrementality over a 5,000-node tree of every container kind: after one
// leaf's style changes, only that leaf and its ancestors miss the cache, and
// only that leaf is measured again.

#include <gtest/gtest.h>

#include <algorithm>

#include "layout_mixed_tree.hpp"

namespace zeph::layout::engine::testing {
namespace {

struct Counted {
  std::vector<NodeId> measured;
  Size<float> operator()(Size<std::optional<float>> known, Size<AvailableSpace> space, NodeId node,
                         NodeContext* context, const Style& style) {
    measured.push_back(node);
    return measure_items(known, space, node, context, style);
  }
};

std::vector<NodeId> sorted_unique(std::vector<NodeId> ids) {
  auto by_value = [](NodeId a, NodeId b) { return a.value < b.value; };
  std::sort(ids.begin(), ids.end(), by_value);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

const char* section_name(SectionKind kind) {
  switch (kind) {
    case SectionKind::FlexRow: return "wrapping flex row";
    case SectionKind::Grid: return "grid";
    case SectionKind::Block: return "block";
    case SectionKind::NestedFlex: return "flex row in a flex column";
  }
  return "";
}

TEST(LayoutIncrementality, OneLeafChangedRecomputesOnlyItsAncestorChain) {
  LayoutTree tree;
  const MixedTree mixed = build_mixed_tree(tree, 5000);
  ASSERT_GE(mixed.nodes, 5000u);
  const Size<AvailableSpace> space{AvailableSpace::definite(1400), AvailableSpace::definite(900)};
  Counted counted;
  auto measure = [&](Size<std::optional<float>> known, Size<AvailableSpace> s, NodeId node, NodeContext* context,
                     const Style& style) { return counted(known, s, node, context, style); };
  tree.compute_layout(mixed.root, space, measure);

  struct Change {
    const char* what;
    std::function<void(Style&)> apply;
  };
  // Moving a pixel of padding from one side to the other keeps the leaf's
  // size, so its siblings' inputs stay as they were; a taller leaf in block
  // flow only moves its later siblings.
  const std::vector<Change> changes = {
      {"padding moved from left to right",
       [](Style& s) {
         s.padding.left = lp(1);
         s.padding.right = lp(3);
       }},
      {"padding moved back", [](Style& s) { s = padded_leaf_style(); }},
  };
  for (SectionKind kind : {SectionKind::FlexRow, SectionKind::Grid, SectionKind::Block, SectionKind::NestedFlex}) {
    // A leaf deep in the middle of the tree, in a section of this kind.
    const auto leaf = std::find_if(mixed.leaves.begin() + static_cast<std::ptrdiff_t>(mixed.leaves.size() / 2),
                                   mixed.leaves.end(), [&](const auto& l) { return l.section == kind; });
    ASSERT_NE(leaf, mixed.leaves.end());
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(section_name(kind)) + ": " + change.what);
      Style style = tree.style(leaf->id);
      change.apply(style);
      tree.set_style(leaf->id, style);

      std::vector<NodeId> missed;
      ComputeProbe probe{0, 0, &missed};
      tree.set_compute_probe(&probe);
      counted.measured.clear();
      tree.compute_layout(mixed.root, space, measure);
      tree.set_compute_probe(nullptr);

      auto by_value = [](NodeId a, NodeId b) { return a.value < b.value; };
      std::vector<NodeId> chain = ancestor_chain(tree, leaf->id);
      std::sort(chain.begin(), chain.end(), by_value);
      EXPECT_EQ(sorted_unique(missed), chain);
      EXPECT_EQ(sorted_unique(counted.measured), std::vector<NodeId>{leaf->id});
      EXPECT_LT(probe.visits, 200u) << "the other nodes are not even visited beyond the chain's children";
    }
  }

  // A taller leaf in a block: the block and its ancestors grow, the later
  // sections only move.
  const auto block_leaf =
      std::find_if(mixed.leaves.begin() + static_cast<std::ptrdiff_t>(mixed.leaves.size() / 3), mixed.leaves.end(),
                   [](const auto& l) { return l.section == SectionKind::Block; });
  ASSERT_NE(block_leaf, mixed.leaves.end());
  const NodeId later_section = *tree.parent(mixed.leaves.back().id);
  const float later_y = tree.layout(later_section).location.y;
  Style taller = tree.style(block_leaf->id);
  taller.padding.bottom = lp(11);
  tree.set_style(block_leaf->id, taller);
  std::vector<NodeId> missed;
  ComputeProbe probe{0, 0, &missed};
  tree.set_compute_probe(&probe);
  counted.measured.clear();
  tree.compute_layout(mixed.root, space, measure);
  tree.set_compute_probe(nullptr);
  // The block's absolute child is laid out again too: its containing block
  // (the block's padding box) grew.
  std::vector<NodeId> expected = ancestor_chain(tree, block_leaf->id);
  for (NodeId sibling : tree.children(*tree.parent(block_leaf->id))) {
    if (tree.style(sibling).position == Position::Absolute) expected.push_back(sibling);
  }
  EXPECT_EQ(sorted_unique(missed), sorted_unique(expected));
  EXPECT_EQ(sorted_unique(counted.measured), std::vector<NodeId>{block_leaf->id});
  // Moved only when it shares the changed leaf's group; else it stays put.
  const bool same_group = tree.parent(later_section) == tree.parent(*tree.parent(block_leaf->id));
  EXPECT_NEAR(tree.layout(later_section).location.y, later_y + (same_group ? 10.0f : 0.0f), 1.0f / 64);
}

}  // namespace
}  // namespace zeph::layout::engine::testing
