#include <gtest/gtest.h>

#include <vector>

#include "zeph/elements/list/entry.hpp"
#include "zeph/sum_tree/cursor.hpp"

namespace zeph::elements::list {
namespace {

using Tree = sum_tree::SumTree<ListEntry>;
using sum_tree::Bias;
const Context cx;

ListEntry measured(float height) { return ListEntry{Measured{EntrySize{100, height}, std::nullopt}}; }
ListEntry unmeasured(std::optional<float> hint = std::nullopt) {
  if (!hint) return ListEntry{Unmeasured{}};
  return ListEntry{Unmeasured{EntrySize{100, *hint}, std::nullopt}};
}

TEST(ListEntryTree, SummariesCountMeasureAndFlagEntries) {
  Tree none = Tree::from_iter(std::vector<ListEntry>(100, unmeasured()), cx);
  EXPECT_EQ(none.summary(), (ListEntrySummary{100, 0, 100, 0.0f, false, true}));

  auto table = std::make_shared<window::FocusTable>();
  std::vector<ListEntry> entries{measured(10), unmeasured(5), unmeasured(), measured(2.5f)};
  entries[3] = ListEntry{Measured{EntrySize{1, 2.5f}, window::FocusHandle::create(table)}};
  Tree mixed = Tree::from_iter(entries, cx);
  EXPECT_EQ(mixed.summary(), (ListEntrySummary{4, 2, 2, 17.5f, true, true}));
  EXPECT_FALSE(mixed.invariant_violation(cx).has_value());
}

TEST(ListEntryTree, SeeksByCountAndHeight) {
  // Heights 0, 0, 0, 10, 20, 0, 30, ... repeated over 90 entries.
  std::vector<ListEntry> entries;
  const float pattern[] = {0, 0, 0, 10, 20, 0, 30};
  for (int i = 0; i < 91; ++i) entries.push_back(measured(pattern[i % 7]));
  Tree tree = Tree::from_iter(entries, cx);

  auto by_summary = tree.cursor<ListEntrySummary>(cx);
  by_summary.seek(Height{0}, Bias::Right);  // passes the zero-height entries
  EXPECT_EQ(by_summary.start().count, 3u);
  by_summary.seek(Height{25}, Bias::Right);
  EXPECT_EQ(by_summary.start().count, 4u);
  EXPECT_EQ(by_summary.start().height, 10.0f);
  by_summary.seek_forward(Height{60}, Bias::Right);  // one round is 60 px
  EXPECT_EQ(by_summary.start().count, 10u);
  by_summary.seek(Count{8}, Bias::Right);
  EXPECT_EQ(by_summary.start().height, 60.0f);

  auto by_count = tree.cursor<Count>(cx);
  by_count.seek(Count{91}, Bias::Right);
  EXPECT_TRUE(by_count.at_end());
  EXPECT_EQ(by_count.item(), nullptr);
  by_count.seek(Count{91}, Bias::Left);
  ASSERT_NE(by_count.item(), nullptr);
  EXPECT_EQ(by_count.start().value, 90u);

  auto found = tree.find<ListEntrySummary>(cx, Height{65}, Bias::Right);
  EXPECT_EQ(found.start.count, 10u);
  EXPECT_EQ(found.start.height, 60.0f);
  EXPECT_EQ(found.end.height, 70.0f);
}

TEST(ListEntryTree, TheFilteredStepVisitsOnlyEntriesWithFocusHandles) {
  auto table = std::make_shared<window::FocusTable>();
  std::vector<ListEntry> entries(300, unmeasured(20));
  for (std::size_t at : {7u, 150u, 299u}) entries[at] = ListEntry{Unmeasured{std::nullopt, window::FocusHandle::create(table)}};
  Tree tree = Tree::from_iter(entries, cx);
  auto cursor = tree.cursor<Count>(cx);
  std::vector<std::uint64_t> found;
  for (cursor.next_filtered(has_focus_handles); cursor.item(); cursor.next_filtered(has_focus_handles)) {
    found.push_back(cursor.start().value);
  }
  EXPECT_EQ(found, (std::vector<std::uint64_t>{7, 150, 299}));
}

TEST(ListEntryTree, SplicingARangeReplacesItsEntries) {
  Tree tree = Tree::from_iter(std::vector<ListEntry>(200, measured(10)), cx);
  struct Case {
    std::uint64_t start, end, count;
  };
  for (const Case& c : {Case{0, 0, 3}, Case{10, 20, 1}, Case{150, 200, 0}, Case{0, 200, 5}, Case{199, 199, 2}}) {
    SCOPED_TRACE(::testing::Message() << c.start << ".." << c.end << " to " << c.count);
    auto cursor = tree.cursor<Count>(cx);
    Tree spliced = cursor.slice(Count{c.start}, Bias::Right);
    cursor.seek_forward(Count{c.end}, Bias::Right);
    spliced.append(Tree::from_iter(std::vector<ListEntry>(c.count, unmeasured()), cx), cx);
    spliced.append(cursor.suffix(), cx);
    EXPECT_FALSE(spliced.invariant_violation(cx).has_value());
    EXPECT_EQ(spliced.summary().count, 200 - (c.end - c.start) + c.count);
    EXPECT_EQ(spliced.summary().unmeasured_count, c.count);
    EXPECT_EQ(spliced.summary().height, 10.0f * static_cast<float>(200 - (c.end - c.start)));
    auto at = spliced.cursor<Count>(cx);
    at.seek(Count{c.start}, Bias::Right);
    if (c.count > 0) {
      EXPECT_TRUE(std::holds_alternative<Unmeasured>(at.item()->state));
    }
  }
}

}  // namespace
}  // namespace zeph::elements::list
