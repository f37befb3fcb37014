// The engine's node table: generational ids, dirty marking and the cache
// that spares measure calls.

#include <gtest/gtest.h>

#include "layout_fixture.hpp"

namespace zeph::layout::engine::testing {
namespace {

TEST(LayoutNodeTable, IdsCarrySlotAndOddGeneration) {
  LayoutTree tree;
  NodeId a = tree.new_leaf({});
  NodeId b = tree.new_leaf({});
  NodeId parent = tree.new_with_children({}, std::vector{a, b});
  EXPECT_EQ(a.generation() % 2, 1u);
  EXPECT_NE(a.slot(), b.slot());
  EXPECT_EQ(tree.parent(a), parent);
  EXPECT_EQ(tree.parent(parent), std::nullopt);
  ASSERT_EQ(tree.children(parent).size(), 2u);
  EXPECT_EQ(tree.children(parent)[1], b);

  tree.clear();
  EXPECT_FALSE(tree.contains(a));
  NodeId reused = tree.new_leaf({});
  EXPECT_FALSE(tree.contains(a));
  EXPECT_TRUE(tree.contains(reused));
  EXPECT_EQ(reused.generation() % 2, 1u);
  EXPECT_GT(reused.generation(), a.generation());
}

TEST(LayoutNodeTableDeathTest, AnIdKeptAcrossClearIsFatal) {
  EXPECT_DEATH(
      {
        LayoutTree tree;
        NodeId kept = tree.new_leaf({});
        tree.clear();
        (void)tree.new_leaf({});  // the same slot, a later generation
        (void)tree.style(kept);
      },
      "layout node 0 \\(generation 1\\) does not exist: the id is stale or from another tree");
}

TEST(LayoutNodeTableDeathTest, AStaleChildIsFatal) {
  EXPECT_DEATH(
      {
        LayoutTree tree;
        NodeId kept = tree.new_leaf({});
        tree.clear();
        (void)tree.new_with_children({}, std::vector{kept});
      },
      "does not exist: the id is stale");
}

TEST(LayoutNodeTableDeathTest, AFullTableIsFatal) {
  EXPECT_DEATH(
      {
        LayoutTree tree(2);
        (void)tree.new_leaf({});
        (void)tree.new_leaf({});
        (void)tree.new_leaf({});
      },
      "layout node table is full");
}

struct CountingMeasure {
  int calls = 0;
  Size<float> operator()(Size<std::optional<float>> known, Size<AvailableSpace> space, NodeId node,
                         NodeContext* context, const Style& style) {
    ++calls;
    return measure_items(known, space, node, context, style);
  }
};

struct Chain {
  LayoutTree tree;
  NodeId leaf_a, leaf_b, middle, sibling, root;
  Chain() {
    auto items = [] {
      auto ctx = std::make_unique<Items>();
      ctx->widths = {30, 50, 20};
      return ctx;
    };
    leaf_a = tree.new_leaf_with_context({}, items());
    leaf_b = tree.new_leaf_with_context({}, items());
    middle = tree.new_with_children({}, std::vector{leaf_a});
    sibling = tree.new_with_children({}, std::vector{leaf_b});
    root = tree.new_with_children({}, std::vector{middle, sibling});
  }
};

TEST(LayoutNodeTable, StyleReplacementDirtiesAncestorsUpToTheFirstDirtyOne) {
  Chain chain;
  CountingMeasure measure;
  chain.tree.compute_layout(chain.root, definite(80, 100), measure);
  for (NodeId id : {chain.leaf_a, chain.leaf_b, chain.middle, chain.sibling, chain.root}) {
    EXPECT_FALSE(chain.tree.is_dirty(id));
  }

  Style narrow;
  narrow.size.width = px(50);
  chain.tree.set_style(chain.leaf_a, narrow);
  EXPECT_TRUE(chain.tree.is_dirty(chain.leaf_a));
  EXPECT_TRUE(chain.tree.is_dirty(chain.middle));
  EXPECT_TRUE(chain.tree.is_dirty(chain.root));
  EXPECT_FALSE(chain.tree.is_dirty(chain.sibling));
  EXPECT_FALSE(chain.tree.is_dirty(chain.leaf_b));

  // The untouched branch keeps its cache: only the changed leaf is measured.
  measure.calls = 0;
  chain.tree.compute_layout(chain.root, definite(80, 100), measure);
  EXPECT_EQ(measure.calls, 1);
  EXPECT_EQ(chain.tree.layout(chain.leaf_a).size.width, 50);
  EXPECT_EQ(chain.tree.layout(chain.leaf_a).size.height, 30);  // 30 | 50 | 20 at 50 wide

  // Marking below a dirty node stops there and still invalidates the node itself.
  chain.tree.mark_dirty(chain.middle);
  chain.tree.mark_dirty(chain.leaf_a);
  EXPECT_TRUE(chain.tree.is_dirty(chain.leaf_a));
}

TEST(LayoutNodeTable, RecomputingWithTheSameSpaceMeasuresNothing) {
  Chain chain;
  CountingMeasure measure;
  chain.tree.compute_layout(chain.root, definite(80, 100), measure);
  EXPECT_GT(measure.calls, 0);
  const Layout before = chain.tree.layout(chain.leaf_b);

  measure.calls = 0;
  chain.tree.compute_layout(chain.root, definite(80, 100), measure);
  EXPECT_EQ(measure.calls, 0);
  EXPECT_EQ(chain.tree.layout(chain.leaf_b), before);

  // Other space: measured again, with the new result.
  chain.tree.compute_layout(chain.root, definite(90, 100), measure);
  EXPECT_GT(measure.calls, 0);
  EXPECT_EQ(chain.tree.layout(chain.leaf_b).size.height, 20);
}

}  // namespace
}  // namespace zeph::layout::engine::testing
