// Random operations on trees checked against a plain vector after every step,
// with earlier versions kept and checked again: a change must never show
// through a version that was copied before it.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "test_items.hpp"
#include "zeph/sum_tree/cursor.hpp"

namespace zeph::sum_tree::test_items {
namespace {

const Cx cx;

KeySummary model_summary(const std::vector<KeyItem>& items) {
  KeySummary total = KeySummary::zero(cx);
  for (const KeyItem& item : items) total.add_summary(item.summary(cx), cx);
  return total;
}

void expect_matches(const Tree& tree, const std::vector<KeyItem>& model, int step) {
  ASSERT_FALSE(tree.invariant_violation(cx).has_value()) << "step " << step << ": " << *tree.invariant_violation(cx);
  std::vector<KeyItem> items = tree.items();
  ASSERT_EQ(items.size(), model.size()) << "step " << step;
  for (std::size_t i = 0; i < items.size(); ++i) {
    ASSERT_EQ(items[i].key, model[i].key) << "step " << step << " index " << i;
    ASSERT_EQ(items[i].height, model[i].height) << "step " << step << " index " << i;
  }
  // Heights are multiples of 0.5 below 2^20, so every order of addition is exact.
  ASSERT_EQ(tree.summary(), model_summary(model)) << "step " << step;
}

class Model {
 public:
  explicit Model(unsigned seed) : random_(seed) {}

  std::vector<KeyItem> fresh_items(std::size_t max) {
    std::size_t count = pick(0, max);
    std::vector<KeyItem> items;
    for (std::size_t i = 0; i < count; ++i) items.push_back(fresh_item());
    return items;
  }
  KeyItem fresh_item() {
    return KeyItem{static_cast<std::int64_t>(pick(0, 100000)), static_cast<float>(pick(0, 40)) * 0.5f,
                   pick(0, 9) == 0};
  }
  std::size_t pick(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random_);
  }

 private:
  std::mt19937 random_;
};

// Splices [start, end) of the tree to `replacement` the way the list does:
// slice, seek forward, append the new piece, append the suffix.
Tree splice(const Tree& tree, std::uint64_t start, std::uint64_t end, const std::vector<KeyItem>& replacement) {
  auto cursor = tree.cursor<Count>(cx);
  Tree result = cursor.slice(Count{start}, Bias::Right);
  cursor.seek_forward(Count{end}, Bias::Right);
  result.append(Tree::from_iter(replacement, cx), cx);
  result.append(cursor.suffix(), cx);
  return result;
}

TEST(SumTreeModel, TenThousandRandomOperationsMatchAVectorAndNeverChangeEarlierVersions) {
  Model model(20261217);
  Tree tree(cx);
  std::vector<KeyItem> items;
  // A second, keyed tree: sorted by key, one item per key.
  Tree keyed(cx);
  std::vector<KeyItem> keyed_items;
  struct Version {
    Tree tree;
    std::vector<KeyItem> items;
  };
  std::vector<Version> versions;

  for (int step = 0; step < 10000; ++step) {
    if (step % 97 == 0) versions.push_back(Version{tree, items});
    if (step % 211 == 0) versions.push_back(Version{keyed, keyed_items});
    std::size_t operation = model.pick(0, 7);
    if (items.size() > 2500) operation = 4;  // keep the tree's size in check with a slice
    switch (operation) {
      case 0: {
        items = model.fresh_items(300);
        tree = Tree::from_iter(items, cx);
        break;
      }
      case 1: {
        std::vector<KeyItem> more = model.fresh_items(200);
        tree.append(Tree::from_iter(more, cx), cx);
        items.insert(items.end(), more.begin(), more.end());
        break;
      }
      case 2: {
        std::vector<KeyItem> more = model.fresh_items(40);
        tree.extend(more, cx);
        items.insert(items.end(), more.begin(), more.end());
        break;
      }
      case 3: {
        // A tree in front of this one (the other side of append).
        std::vector<KeyItem> front = model.fresh_items(200);
        Tree joined = Tree::from_iter(front, cx);
        joined.append(tree, cx);
        tree = joined;
        items.insert(items.begin(), front.begin(), front.end());
        break;
      }
      case 4: {
        std::size_t start = model.pick(0, items.size());
        std::size_t end = model.pick(start, items.size());
        auto cursor = tree.cursor<Count>(cx);
        cursor.seek(Count{start}, Bias::Right);
        Tree middle = cursor.slice(Count{end}, Bias::Right);
        Tree rest = cursor.suffix();
        std::vector<KeyItem> middle_items(items.begin() + static_cast<std::ptrdiff_t>(start),
                                          items.begin() + static_cast<std::ptrdiff_t>(end));
        std::vector<KeyItem> rest_items(items.begin() + static_cast<std::ptrdiff_t>(end), items.end());
        expect_matches(rest, rest_items, step);
        tree = middle;
        items = middle_items;
        break;
      }
      case 5:
      case 6: {
        std::size_t start = model.pick(0, items.size());
        std::size_t end = model.pick(start, std::min(items.size(), start + model.pick(0, 30)));
        std::vector<KeyItem> replacement = model.fresh_items(operation == 5 ? 1 : 30);
        tree = splice(tree, start, end, replacement);
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(start),
                    items.begin() + static_cast<std::ptrdiff_t>(end));
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(start), replacement.begin(), replacement.end());
        break;
      }
      case 7: {
        KeyItem item = model.fresh_item();
        item.key %= 3000;
        keyed.insert_or_replace<KeySummary>(item, cx);
        auto at = std::lower_bound(keyed_items.begin(), keyed_items.end(), item,
                                   [](const KeyItem& a, const KeyItem& b) { return a.key < b.key; });
        if (at != keyed_items.end() && at->key == item.key) {
          *at = item;
        } else {
          keyed_items.insert(at, item);
        }
        expect_matches(keyed, keyed_items, step);
        break;
      }
    }
    expect_matches(tree, items, step);
    if (HasFatalFailure()) return;
    if (step % 500 == 0) {
      for (const Version& version : versions) expect_matches(version.tree, version.items, step);
    }
  }
  for (const Version& version : versions) expect_matches(version.tree, version.items, -1);
}

}  // namespace
}  // namespace zeph::sum_tree::test_items
