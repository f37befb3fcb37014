#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "test_items.hpp"
#include "zeph/sum_tree/cursor.hpp"

namespace zeph::sum_tree::test_items {
namespace {

const Cx cx;

void expect_sound(const Tree& tree) {
  auto violation = tree.invariant_violation(cx);
  EXPECT_FALSE(violation.has_value()) << *violation;
}

// Entry counts of every node of one level, left to right (0 is the root).
std::vector<std::size_t> level_shape(const Tree& tree, std::size_t level) {
  std::vector<const Node<KeyItem>*> nodes{&tree.root()};
  for (std::size_t i = 0; i < level; ++i) {
    std::vector<const Node<KeyItem>*> below;
    for (const auto* node : nodes) {
      for (const Tree& child : node->child_trees()) below.push_back(&child.root());
    }
    nodes = below;
  }
  std::vector<std::size_t> shape;
  for (const auto* node : nodes) shape.push_back(node->entry_count());
  return shape;
}

struct FromIterShape {
  std::int64_t items;
  std::uint8_t height;
  std::vector<std::vector<std::size_t>> levels;  // root first
};

TEST(SumTreeShape, FromIterFillsEveryNodeButTheLastOfItsLevel) {
  const FromIterShape cases[] = {
      {0, 0, {{0}}},
      {12, 0, {{12}}},
      {13, 1, {{2}, {12, 1}}},
      {145, 2, {{2}, {12, 1}, {12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    Tree tree = Tree::from_iter(numbered(0, c.items), cx);
    expect_sound(tree);
    EXPECT_EQ(tree.height(), c.height);
    EXPECT_EQ(tree.is_empty(), c.items == 0);
    EXPECT_EQ(tree.summary().count, static_cast<std::uint64_t>(c.items));
    for (std::size_t level = 0; level < c.levels.size(); ++level) {
      EXPECT_EQ(level_shape(tree, level), c.levels[level]) << "level " << level;
    }
    std::vector<std::int64_t> expected(static_cast<std::size_t>(c.items));
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(keys_of(tree), expected);
  }
}

TEST(SumTreeShape, AppendingTwoLeavesSplitsAtHalfRoundedUp) {
  struct Case {
    std::int64_t left, right;
    std::vector<std::size_t> leaves;
  };
  const Case cases[] = {{7, 7, {7, 7}}, {10, 3, {7, 6}}, {6, 6, {12}}, {12, 1, {7, 6}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.left << "+" << c.right);
    Tree tree = Tree::from_iter(numbered(0, c.left), cx);
    tree.append(Tree::from_iter(numbered(c.left, c.right), cx), cx);
    expect_sound(tree);
    if (c.leaves.size() == 1) {
      EXPECT_EQ(tree.height(), 0);
      EXPECT_EQ(level_shape(tree, 0), c.leaves);
    } else {
      EXPECT_EQ(tree.height(), 1);
      EXPECT_EQ(level_shape(tree, 1), c.leaves);
    }
    EXPECT_EQ(tree.summary().last_key, c.left + c.right - 1);
    EXPECT_EQ(keys_of(tree).size(), static_cast<std::size_t>(c.left + c.right));
  }
}

TEST(SumTreeShape, AnEmptySideIsSharedNotCopied) {
  Tree full = Tree::from_iter(numbered(0, 40), cx);
  Tree empty(cx);
  empty.append(full, cx);
  EXPECT_TRUE(empty.ptr_eq(full));

  Tree kept = full;
  kept.append(Tree(cx), cx);
  EXPECT_TRUE(kept.ptr_eq(full));
  expect_sound(kept);
}

TEST(SumTreeShape, AFullNodeGivenANewFirstChildSplitsSevenAndSix) {
  // 144 items: one root of 12 full leaves.
  Tree large = Tree::from_iter(numbered(100, 144), cx);
  ASSERT_EQ(level_shape(large, 0), std::vector<std::size_t>{12});
  Tree small = Tree::from_iter(numbered(0, 6), cx);
  small.append(large, cx);
  expect_sound(small);
  EXPECT_EQ(small.height(), 2);
  EXPECT_EQ(level_shape(small, 1), (std::vector<std::size_t>{7, 6}));
  EXPECT_EQ(level_shape(small, 2).front(), 6u);
  EXPECT_EQ(keys_of(small).front(), 0);
  EXPECT_EQ(keys_of(small).back(), 243);
  // The higher tree was shared, so appending in front of it changed only copies.
  EXPECT_EQ(level_shape(large, 0), std::vector<std::size_t>{12});
  expect_sound(large);
}

TEST(SumTreeShape, AnUnderflowingSmallTreeJoinsTheLeftmostNodeOfItsHeight) {
  Tree large = Tree::from_iter(numbered(100, 30), cx);  // leaves 12, 12, 6
  Tree small = Tree::from_iter(numbered(0, 3), cx);
  small.append(large, cx);
  expect_sound(small);
  EXPECT_EQ(small.height(), 1);
  // 3 + 12 = 15 entries cut at 8: a new leaf of 8, the old one keeps 7.
  EXPECT_EQ(level_shape(small, 1), (std::vector<std::size_t>{8, 7, 12, 6}));

  // With room left, the entries go in front of the leftmost node's own.
  Tree tens = Tree::from_iter(numbered(50, 10), cx);
  tens.append(Tree::from_iter(numbered(60, 10), cx), cx);  // leaves 10, 10
  ASSERT_EQ(level_shape(tens, 1), (std::vector<std::size_t>{10, 10}));
  Tree two = Tree::from_iter(numbered(0, 2), cx);
  two.append(tens, cx);
  EXPECT_EQ(level_shape(two, 1), (std::vector<std::size_t>{12, 10}));
  EXPECT_EQ(keys_of(two).front(), 0);
  expect_sound(two);
}

TEST(SumTreeFind, BiasDecidesAtItemEndsAndBeyondTheEnd) {
  Tree tree = Tree::from_iter(numbered(0, 30), cx);
  struct Case {
    std::uint64_t target;
    Bias bias;
    std::uint64_t start, end;
    std::optional<std::int64_t> key;
  };
  const Case cases[] = {
      {0, Bias::Left, 0, 1, 0},
      {0, Bias::Right, 0, 1, 0},
      {3, Bias::Left, 2, 3, 2},
      {3, Bias::Right, 3, 4, 3},
      {30, Bias::Left, 29, 30, 29},
      {30, Bias::Right, 30, 30, std::nullopt},
      {31, Bias::Left, 30, 30, std::nullopt},
      {31, Bias::Right, 30, 30, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.target << (c.bias == Bias::Left ? " left" : " right"));
    auto found = tree.find<Count>(cx, Count{c.target}, c.bias);
    EXPECT_EQ(found.start.value, c.start);
    EXPECT_EQ(found.end.value, c.end);
    if (c.key) {
      ASSERT_NE(found.item, nullptr);
      EXPECT_EQ(found.item->key, *c.key);
    } else {
      EXPECT_EQ(found.item, nullptr);
    }
  }
}

TEST(SumTreeBasics, LastFollowsTheRightEdge) {
  EXPECT_EQ(Tree(cx).last(), nullptr);
  Tree tree = Tree::from_iter(numbered(0, 200), cx);
  ASSERT_NE(tree.last(), nullptr);
  EXPECT_EQ(tree.last()->key, 199);
}

TEST(SumTreeBasics, InsertOrReplaceKeepsKeysSortedAndReplacesEqualOnes) {
  Tree tree(cx);
  const std::int64_t keys[] = {50, 10, 30, 10, 70, 0, 30, 60};
  for (std::int64_t key : keys) {
    tree.insert_or_replace<KeySummary>(KeyItem{key, static_cast<float>(key), false}, cx);
    expect_sound(tree);
  }
  EXPECT_EQ(keys_of(tree), (std::vector<std::int64_t>{0, 10, 30, 50, 60, 70}));
  EXPECT_EQ(tree.summary().last_key, 70);
}

TEST(SumTreeDeath, AskingANodeForTheOtherKindOfEntriesStops) {
  Tree leaf = Tree::from_iter(numbered(0, 3), cx);
  Tree internal = Tree::from_iter(numbered(0, 30), cx);
  EXPECT_DEATH((void)leaf.root().child_trees(), "Leaf nodes have no child trees");
  EXPECT_DEATH((void)internal.root().items(), "Internal nodes have no items");
}

}  // namespace
}  // namespace zeph::sum_tree::test_items
