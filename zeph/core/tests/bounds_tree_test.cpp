#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "zeph/bounds_tree.hpp"

namespace zeph::bounds_tree {

// Reaches into the tree to corrupt it on purpose.
struct BoundsTreeTestAccess {
  static void set_raw_kind(BoundsTree& tree, std::size_t index, std::uint32_t raw) {
    tree.nodes_.at(index).kind = static_cast<NodeKind>(raw);
  }
};

namespace {

Bounds rect(float x, float y, float width, float height) { return Bounds{{x, y}, {width, height}}; }

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr DrawOrder kHigh = 0x80000000u;

struct Insert {
  Bounds bounds;
  DrawOrder expected;
};
struct OnTop {
  Bounds bounds;
  DrawOrder expected;
};
struct RaiseFloor {
  DrawOrder order;
};
struct WithOrder {
  Bounds bounds;
  DrawOrder order;
};
using Step = std::variant<Insert, OnTop, RaiseFloor, WithOrder>;

struct SequenceCase {
  std::string name;
  std::vector<Step> steps;
  // Index of the max leaf at the end (nodes are numbered as they are appended).
  std::optional<std::size_t> max_leaf;
};

// Replays the steps and checks each returned order.
void run(const SequenceCase& c, BoundsTree& tree) {
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    std::visit(
        [&](const auto& step) {
          using T = std::decay_t<decltype(step)>;
          if constexpr (std::is_same_v<T, Insert>) {
            EXPECT_EQ(tree.insert(step.bounds), step.expected);
          } else if constexpr (std::is_same_v<T, OnTop>) {
            EXPECT_EQ(tree.insert_on_top(step.bounds), step.expected);
          } else if constexpr (std::is_same_v<T, RaiseFloor>) {
            tree.raise_order_floor(step.order);
          } else {
            tree.insert_with_order(step.bounds, step.order);
          }
        },
        c.steps[i]);
  }
  EXPECT_EQ(tree.max_leaf(), c.max_leaf);
}

TEST(BoundsTree, OrderSequences) {
  const Bounds a = rect(0, 0, 100, 100);
  const std::vector<SequenceCase> cases = {
      {"first rectangle gets 1 and is root and max leaf", {Insert{a, 1}}, 0},
      {"first rectangle under a floor gets the floor", {RaiseFloor{6}, Insert{a, 7}}, 0},
      {"B over A, C apart, D over B by the fast path",
       {Insert{a, 1}, Insert{rect(50, 50, 100, 100), 2}, Insert{rect(200, 0, 10, 10), 1},
        Insert{rect(90, 90, 20, 20), 3}},
       4},  // nodes: A 0, B 1, the root pair 2, C 3, D 4
      {"overlapping only lower leaves keeps the max leaf",
       {Insert{rect(0, 0, 10, 10), 1}, Insert{rect(5, 5, 10, 10), 2}, Insert{rect(10, 10, 10, 10), 3},
        Insert{rect(0, 30, 10, 10), 1}, Insert{rect(5, 35, 10, 10), 2}},
       3},
      {"A, B over A, C over A only, D over B and C, E apart",
       {Insert{a, 1}, Insert{rect(80, 0, 40, 40), 2}, Insert{rect(0, 80, 40, 40), 2},
        Insert{rect(30, 30, 60, 60), 3}, Insert{rect(500, 500, 5, 5), 1}},
       4},
      {"the same rectangle five times",
       {Insert{a, 1}, Insert{a, 2}, Insert{a, 3}, Insert{a, 4}, Insert{a, 5}},
       5},  // leaves 0, 1, 3, 4, 5 and the root pair 2: the max leaf follows each new leaf
      {"rectangles sharing an edge or a corner do not overlap",
       {Insert{a, 1}, Insert{rect(100, 0, 50, 50), 1}, Insert{rect(100, 100, 5, 5), 1},
        Insert{rect(90, 10, 20, 20), 2}},
       4},
      {"disjoint rectangles tie at 1 and the older max leaf stays",
       {Insert{rect(0, 0, 1, 1), 1}, Insert{rect(5, 5, 1, 1), 1}},
       0},
      {"a floor of 7: apart gets 7, over a leaf of 9 gets 10",
       {WithOrder{rect(0, 0, 10, 10), 9}, RaiseFloor{6}, Insert{rect(50, 50, 1, 1), 7},
        Insert{rect(5, 5, 1, 1), 10}},
       3},
      {"raising the floor with 5 gives 6 to a rectangle apart", {Insert{a, 1}, RaiseFloor{5}, Insert{rect(500, 0, 1, 1), 6}}, 1},
      {"a lower raise does not lower the floor",
       {RaiseFloor{5}, RaiseFloor{2}, Insert{a, 6}},
       0},
      {"on top of an empty tree is 1", {OnTop{a, 1}}, 0},
      {"on top ignores overlap and floor",
       {Insert{a, 1}, Insert{a, 2}, RaiseFloor{10}, OnTop{rect(900, 900, 1, 1), 3}},
       3},
      {"after a top leaf of 10, an overlapping rectangle gets 11 by the fast path",
       {Insert{a, 1}, RaiseFloor{8}, Insert{rect(200, 200, 5, 5), 9}, OnTop{rect(10, 10, 5, 5), 10},
        Insert{rect(12, 12, 1, 1), 11}},
       4},
      {"a zero-width rectangle gets 1 or the floor",
       {Insert{rect(10, 10, 0, 50), 1}, RaiseFloor{3}, Insert{rect(20, 10, 0, 50), 4}},
       1},
      {"negative coordinates overlap and touch by their own rules",
       {Insert{rect(-10, -10, 5, 5), 1}, Insert{rect(-7, -7, 5, 5), 2}, Insert{rect(-5, -15, 5, 5), 1}},
       1},
      {"-0 sorts below +0: an origin of -0 lies before a far edge of +0",
       {Insert{rect(-10, 0, 10, 10), 1}, Insert{rect(-0.0f, 0, 10, 10), 2}},
       1},
      {"+0 against a far edge of +0 only touches",
       {Insert{rect(-10, 0, 10, 10), 1}, Insert{rect(0.0f, 0, 10, 10), 1}},
       0},
      {"NaN coordinates overlap nothing and break nothing",
       {Insert{a, 1}, Insert{rect(kNaN, 0, 10, 10), 1}, Insert{rect(0, -kNaN, 10, 10), 1},
        Insert{rect(10, 10, 10, 10), 2}, Insert{rect(10, 10, 10, 10), 3}},
       5},
      {"orders at and above 2^31 compare unsigned",
       {RaiseFloor{kHigh - 1}, Insert{a, kHigh}, Insert{rect(10, 10, 5, 5), kHigh + 1},
        Insert{rect(500, 500, 5, 5), kHigh}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoundsTree tree;
    run(c, tree);
  }
}

// What `insert` must answer, computed the slow way over every stored leaf.
struct ReferenceTree {
  std::vector<std::pair<Bounds, DrawOrder>> leaves;
  DrawOrder floor = 0;
  std::optional<DrawOrder> top;

  DrawOrder insert(const Bounds& bounds) {
    DrawOrder best = 0;
    for (const auto& [leaf, order] : leaves) {
      if (overlaps(bounds, leaf)) best = std::max(best, order);
    }
    const DrawOrder order = std::max(best + 1, floor);
    leaves.emplace_back(bounds, order);
    if (!top || order > *top) top = order;
    return order;
  }
  DrawOrder insert_on_top(const Bounds& bounds) {
    const DrawOrder order = top ? *top + 1 : 1;
    leaves.emplace_back(bounds, order);
    top = order;
    return order;
  }
};

void expect_invariants(const BoundsTree& tree) {
  const auto nodes = tree.nodes();
  std::vector<int> parents(nodes.size(), 0);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Node& node = nodes[i];
    if (node.kind == NodeKind::Leaf) {
      EXPECT_EQ(node.max_order, node.order);
      continue;
    }
    ASSERT_GE(node.child_count, 2) << i;
    ASSERT_LE(node.child_count, MAX_CHILDREN) << i;
    DrawOrder largest = 0;
    for (std::size_t slot = 0; slot < node.child_count; ++slot) {
      const Node& child = nodes[node.children[slot]];
      ++parents[node.children[slot]];
      largest = std::max(largest, child.max_order);
      // The union contains each child (NaN-free rectangles only here).
      EXPECT_LE(node.bounds.origin.x, child.bounds.origin.x);
      EXPECT_LE(node.bounds.origin.y, child.bounds.origin.y);
      EXPECT_GE(node.bounds.origin.x + node.bounds.size.width, child.bounds.origin.x + child.bounds.size.width);
      EXPECT_GE(node.bounds.origin.y + node.bounds.size.height, child.bounds.origin.y + child.bounds.size.height);
    }
    EXPECT_EQ(node.max_order, largest) << i;
    EXPECT_EQ(nodes[node.children[node.child_count - 1]].max_order, node.max_order) << "last slot of node " << i;
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(parents[i], tree.root() == i ? 0 : 1) << "node " << i;
  }
  if (tree.root()) {
    ASSERT_TRUE(tree.max_leaf());
    DrawOrder highest = 0;
    for (const Node& node : nodes) highest = std::max(highest, node.max_order);
    EXPECT_EQ(nodes[*tree.max_leaf()].max_order, highest);
  }
}

TEST(BoundsTree, RandomInsertionsMatchTheSlowReferenceAndKeepTheInvariants) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Small grids make many exact edge contacts and repeated rectangles.
    std::uniform_int_distribution<int> coordinate(0, 40);
    std::uniform_int_distribution<int> extent(0, 12);
    std::uniform_int_distribution<int> action(0, 19);
    BoundsTree tree;
    ReferenceTree reference;
    const int count = 50 + static_cast<int>(seed) * 10;
    for (int i = 0; i < count; ++i) {
      const Bounds bounds =
          rect(static_cast<float>(coordinate(random)), static_cast<float>(coordinate(random)),
               static_cast<float>(extent(random)), static_cast<float>(extent(random)));
      const int kind = action(random);
      if (kind == 0) {
        const DrawOrder floor = reference.top.value_or(0);
        tree.raise_order_floor(floor);
        reference.floor = std::max(reference.floor, floor + 1);
      } else if (kind == 1) {
        ASSERT_EQ(tree.insert_on_top(bounds), reference.insert_on_top(bounds)) << i;
      } else {
        ASSERT_EQ(tree.insert(bounds), reference.insert(bounds)) << i;
      }
    }
    expect_invariants(tree);
    if (HasFailure()) return;
  }
}

TEST(BoundsTree, SecondLeafMakesAnInternalRootWithTheHigherOrderLast) {
  struct Case {
    DrawOrder first;
    DrawOrder second;
    std::size_t expected_first_slot;  // node index expected in slot 0
  };
  for (const Case& c : {Case{1, 2, 0}, Case{2, 1, 1}, Case{3, 3, 1}}) {
    BoundsTree tree;
    tree.insert_with_order(rect(0, 0, 1, 1), c.first);
    EXPECT_EQ(tree.insert_with_order(rect(5, 5, 1, 1), c.second), 1u);
    ASSERT_EQ(tree.root(), 2u);
    const Node& root = tree.nodes()[2];
    EXPECT_EQ(root.kind, NodeKind::Internal);
    EXPECT_EQ(root.child_count, 2);
    EXPECT_EQ(root.children[0], c.expected_first_slot);
    EXPECT_EQ(root.max_order, std::max(c.first, c.second));
    EXPECT_EQ(root.bounds, rect(0, 0, 6, 6));
    // insert_with_order leaves the max leaf alone.
    EXPECT_FALSE(tree.max_leaf());
  }
}

TEST(BoundsTree, AFullNodeNeverSplitsButPairsTheChosenLeaf) {
  BoundsTree tree;
  // Twelve disjoint squares in a row, all order 1, under one root.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(tree.insert(rect(static_cast<float>(i) * 10, 0, 5, 5)), 1u);
  const std::size_t root = *tree.root();
  ASSERT_EQ(tree.nodes()[root].child_count, 12);
  // Right on the fifth square: it overlaps it and its union is the cheapest.
  EXPECT_EQ(tree.insert(rect(41, 1, 3, 3)), 2u);
  const Node& full = tree.nodes()[root];
  EXPECT_EQ(full.child_count, 12);
  EXPECT_EQ(full.max_order, 2u);
  const Node& pair = tree.nodes()[full.children[11]];
  ASSERT_EQ(pair.kind, NodeKind::Internal) << "the pair holds the highest order and moved last";
  EXPECT_EQ(pair.child_count, 2);
  EXPECT_EQ(tree.nodes()[pair.children[0]].bounds, rect(40, 0, 5, 5));
  EXPECT_EQ(tree.nodes()[pair.children[1]].bounds, rect(41, 1, 3, 3));
  expect_invariants(tree);
}

TEST(BoundsTree, EqualPlacementCostsGoToTheEarliestSlot) {
  BoundsTree tree;
  tree.insert(rect(0, 0, 10, 10));
  tree.insert(rect(20, 0, 10, 10));
  for (int i = 0; i < 10; ++i) tree.insert(rect(1000 + static_cast<float>(i) * 20, 0, 1, 1));
  const std::size_t root = *tree.root();
  ASSERT_EQ(tree.nodes()[root].child_count, 12);
  std::size_t slot_of[2] = {};
  for (std::size_t slot = 0; slot < 12; ++slot) {
    const std::size_t child = tree.nodes()[root].children[slot];
    if (child < 2) slot_of[child] = slot;
  }
  const std::size_t expected = slot_of[0] < slot_of[1] ? 0 : 1;
  // Centred between the two squares: both unions measure 18 + 10.
  const std::size_t leaf = tree.insert_with_order(rect(12, 0, 6, 10), 1);
  const Node& pair = tree.nodes()[tree.nodes()[root].children[slot_of[expected]]];
  ASSERT_EQ(pair.kind, NodeKind::Internal);
  EXPECT_EQ(pair.children[0], leaf) << "an equal order puts the new leaf first";
  EXPECT_EQ(pair.children[1], expected);
}

TEST(BoundsTree, ClearKeepsCapacityAndStartsAgainAtOne) {
  BoundsTree tree;
  for (int i = 0; i < 100; ++i) tree.insert(rect(static_cast<float>(i % 7), static_cast<float>(i % 5), 3, 3));
  tree.raise_order_floor(500);
  const std::size_t nodes = tree.nodes().size();
  const Node* storage = tree.nodes().data();
  tree.clear();
  EXPECT_FALSE(tree.root());
  EXPECT_FALSE(tree.max_leaf());
  EXPECT_EQ(tree.min_order(), 0u);
  EXPECT_EQ(tree.top_order(), 1u);
  EXPECT_EQ(tree.insert(rect(0, 0, 1, 1)), 1u);
  EXPECT_EQ(tree.root(), 0u);
  EXPECT_EQ(tree.nodes().data(), storage) << "the node array kept its storage (" << nodes << " nodes)";
}

TEST(BoundsTreeDeathTest, ACorruptedTreeStopsTheDescent) {
  BoundsTree tree;
  tree.insert(rect(0, 0, 1, 1));
  tree.insert(rect(5, 5, 1, 1));
  BoundsTreeTestAccess::set_raw_kind(tree, *tree.root(), 7);
  EXPECT_DEATH(tree.insert(rect(0, 0, 1, 1)),
               "^internal error: entered unreachable code: Should only traverse internal nodes\n");
}

}  // namespace
}  // namespace zeph::bounds_tree
