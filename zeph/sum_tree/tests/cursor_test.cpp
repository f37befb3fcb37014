#include <gtest/gtest.h>

#include <vector>

#include "test_items.hpp"
#include "zeph/sum_tree/cursor.hpp"

namespace zeph::sum_tree::test_items {
namespace {

const Cx cx;

TEST(SumTreeCursor, AnEmptyTreeKeepsTheCursorAtTheEnd) {
  Tree tree(cx);
  auto cursor = tree.cursor<Count>(cx);
  EXPECT_TRUE(cursor.at_end());
  EXPECT_FALSE(cursor.seek(Count{0}, Bias::Right) && cursor.item());
  EXPECT_TRUE(cursor.at_end());
  EXPECT_EQ(cursor.item(), nullptr);
  cursor.prev();
  EXPECT_TRUE(cursor.at_end());
  EXPECT_EQ(cursor.item(), nullptr);
  EXPECT_EQ(cursor.next_item(), nullptr);
}

TEST(SumTreeCursor, SeekingACountRestsByBias) {
  Tree tree = Tree::from_iter(numbered(0, 40), cx);
  struct Case {
    Bias bias;
    std::int64_t key;
    std::uint64_t start;
  };
  for (const Case& c : {Case{Bias::Right, 3, 3}, Case{Bias::Left, 2, 2}}) {
    auto cursor = tree.cursor<Count>(cx);
    EXPECT_TRUE(cursor.seek(Count{3}, c.bias));
    ASSERT_NE(cursor.item(), nullptr);
    EXPECT_EQ(cursor.item()->key, c.key);
    EXPECT_EQ(cursor.start().value, c.start);
  }
  // Seeking the count of items: Right runs off the end, Left rests on the last.
  auto cursor = tree.cursor<Count>(cx);
  cursor.seek(Count{40}, Bias::Right);
  EXPECT_TRUE(cursor.at_end());
  EXPECT_EQ(cursor.item(), nullptr);
  EXPECT_EQ(cursor.start().value, 40u);
  cursor.seek(Count{40}, Bias::Left);
  ASSERT_NE(cursor.item(), nullptr);
  EXPECT_EQ(cursor.item()->key, 39);
}

TEST(SumTreeCursor, SeekForwardToTheCurrentPositionStaysAndBackwardStops) {
  Tree tree = Tree::from_iter(numbered(0, 40), cx);
  auto cursor = tree.cursor<Count>(cx);
  cursor.seek(Count{17}, Bias::Right);
  cursor.seek_forward(Count{17}, Bias::Left);
  EXPECT_EQ(cursor.item()->key, 17);
  EXPECT_DEATH(cursor.seek_forward(Count{5}, Bias::Right), "cannot seek backward");
}

TEST(SumTreeCursor, AccessorsBeforeAnyStepStop) {
  Tree tree = Tree::from_iter(numbered(0, 4), cx);
  auto cursor = tree.cursor<Count>(cx);
  EXPECT_DEATH((void)cursor.item(), "Must call `seek`, `next` or `prev` before calling this method");
  EXPECT_DEATH((void)cursor.item_summary(), "Must call `seek`, `next` or `prev` before calling this method");
}

TEST(SumTreeCursor, StepsBackAndForthAcrossLeavesAndTheEnds) {
  for (std::int64_t size : {1, 12, 13, 200}) {
    SCOPED_TRACE(size);
    Tree tree = Tree::from_iter(numbered(0, size), cx);
    auto cursor = tree.cursor<Count>(cx);
    // prev on a fresh cursor comes from the end.
    cursor.prev();
    ASSERT_NE(cursor.item(), nullptr);
    EXPECT_EQ(cursor.item()->key, size - 1);
    EXPECT_EQ(cursor.start().value, static_cast<std::uint64_t>(size - 1));
    for (std::int64_t key = size - 2; key >= 0; --key) {
      cursor.prev();
      ASSERT_NE(cursor.item(), nullptr);
      EXPECT_EQ(cursor.item()->key, key);
      EXPECT_EQ(cursor.start().value, static_cast<std::uint64_t>(key));
    }
    // Before the start: nothing, not at the end; next comes back to the first.
    cursor.prev();
    EXPECT_EQ(cursor.item(), nullptr);
    EXPECT_FALSE(cursor.at_end());
    EXPECT_EQ(cursor.start().value, 0u);
    cursor.next();
    ASSERT_NE(cursor.item(), nullptr);
    EXPECT_EQ(cursor.item()->key, 0);
    for (std::int64_t key = 1; key < size; ++key) {
      cursor.next();
      ASSERT_NE(cursor.item(), nullptr);
      EXPECT_EQ(cursor.item()->key, key);
      EXPECT_EQ(cursor.start().value, static_cast<std::uint64_t>(key));
    }
    cursor.next();
    EXPECT_TRUE(cursor.at_end());
    EXPECT_EQ(cursor.start().value, static_cast<std::uint64_t>(size));
  }
}

TEST(SumTreeCursor, IterationYieldsEveryItemOnceInOrder) {
  Tree tree = Tree::from_iter(numbered(0, 150), cx);
  auto cursor = tree.cursor<Count>(cx);
  std::int64_t expected = 0;
  while (const KeyItem* item = cursor.next_item()) EXPECT_EQ(item->key, expected++);
  EXPECT_EQ(expected, 150);
  EXPECT_EQ(cursor.next_item(), nullptr);
}

TEST(SumTreeCursor, FilteredNextSkipsWholeSubtreesWithoutAMark) {
  std::vector<KeyItem> items = numbered(0, 1000);
  for (std::int64_t marked : {5, 400, 401, 999}) items[static_cast<std::size_t>(marked)].marked = true;
  Tree tree = Tree::from_iter(items, cx);
  auto cursor = tree.cursor<Count>(cx);
  std::size_t asked = 0;
  auto has_mark = [&](const KeySummary& summary) {
    ++asked;
    return summary.marked > 0;
  };
  std::vector<std::int64_t> visited;
  std::vector<std::uint64_t> starts;
  for (cursor.next_filtered(has_mark); cursor.item(); cursor.next_filtered(has_mark)) {
    visited.push_back(cursor.item()->key);
    starts.push_back(cursor.start().value);
  }
  EXPECT_EQ(visited, (std::vector<std::int64_t>{5, 400, 401, 999}));
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{5, 400, 401, 999}));
  EXPECT_TRUE(cursor.at_end());
  EXPECT_LT(asked, 200u);
}

TEST(SumTreeCursor, SliceAndSuffixSplitTheSequenceAndShareWholeSubtrees) {
  Tree tree = Tree::from_iter(numbered(0, 500), cx);
  for (std::uint64_t cut : {0u, 1u, 12u, 144u, 250u, 499u, 500u}) {
    SCOPED_TRACE(cut);
    auto cursor = tree.cursor<Count>(cx);
    Tree before = cursor.slice(Count{cut}, Bias::Right);
    Tree after = cursor.suffix();
    EXPECT_FALSE(before.invariant_violation(cx).has_value());
    EXPECT_FALSE(after.invariant_violation(cx).has_value());
    EXPECT_EQ(before.summary().count, cut);
    EXPECT_EQ(after.summary().count, 500 - cut);
    Tree joined = before;
    joined.append(after, cx);
    EXPECT_EQ(keys_of(joined), keys_of(tree));
  }
  // A slice that passes a whole first subtree holds that very node.
  auto cursor = tree.cursor<Count>(cx);
  Tree head = cursor.slice(Count{144}, Bias::Right);
  const Tree& first_child = tree.root().child_trees()[0];
  EXPECT_TRUE(head.ptr_eq(first_child));
}

TEST(SumTreeCursor, SeeksBySummaryPositionAndByHeight) {
  std::vector<KeyItem> items;
  for (std::int64_t i = 0; i < 60; ++i) items.push_back(KeyItem{i * 10, i % 3 == 0 ? 0.0f : 2.0f, false});
  Tree tree = Tree::from_iter(items, cx);
  auto by_key = tree.cursor<KeySummary>(cx);
  by_key.seek(KeyItem{205, 0, false}, Bias::Left);
  ASSERT_NE(by_key.item(), nullptr);
  EXPECT_EQ(by_key.item()->key, 210);
  EXPECT_EQ(by_key.start().count, 21u);
  EXPECT_EQ(by_key.start().last_key, 200);

  // Height 0 with Right passes the zero-height first item.
  auto by_height = tree.cursor<Height>(cx);
  by_height.seek(Height{0}, Bias::Right);
  EXPECT_EQ(by_height.item()->key, 10);
  by_height.seek(Height{3}, Bias::Right);  // heights 0 2 2 0 2 2: 3 lies in the third item
  EXPECT_EQ(by_height.item()->key, 20);
  EXPECT_EQ(by_height.start().value, 2.0f);
}

}  // namespace
}  // namespace zeph::sum_tree::test_items
