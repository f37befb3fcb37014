#pragma once

// A keyed item whose summary is not commutative (the last key wins) and that
// carries a float height, a mark and a count: enough to tell the order of
// every addition and to seek by three dimensions.

#include <compare>
#include <cstdint>
#include <limits>

#include "zeph/sum_tree/sum_tree.hpp"

namespace zeph::sum_tree::test_items {

struct Cx {};

struct KeySummary {
  using Context = Cx;
  std::uint64_t count = 0;
  std::uint64_t marked = 0;
  std::int64_t last_key = std::numeric_limits<std::int64_t>::min();
  float height = 0;

  static KeySummary zero(const Cx&) { return KeySummary{}; }
  void add_summary(const KeySummary& following, const Cx&) {
    if (following.count > 0) last_key = following.last_key;
    count += following.count;
    marked += following.marked;
    height += following.height;
  }
  bool operator==(const KeySummary&) const = default;
};

struct KeyItem {
  using Summary = KeySummary;
  std::int64_t key = 0;
  float height = 1;
  bool marked = false;

  KeySummary summary(const Cx&) const { return KeySummary{1, marked ? 1u : 0u, key, height}; }
  // As a target against the summary dimension: where the key sorts.
  std::weak_ordering cmp(const KeySummary& position, const Cx&) const {
    if (position.count == 0) return std::weak_ordering::greater;
    return key <=> position.last_key;
  }
  bool operator==(const KeyItem& other) const { return key == other.key; }
};

struct Count {
  std::uint64_t value = 0;
  static Count zero(const Cx&) { return Count{}; }
  void add_summary(const KeySummary& summary, const Cx&) { value += summary.count; }
  auto operator<=>(const Count&) const = default;
};

struct Height {
  float value = 0;
  static Height zero(const Cx&) { return Height{}; }
  void add_summary(const KeySummary& summary, const Cx&) { value += summary.height; }
  std::weak_ordering cmp(const Height& position, const Cx&) const {
    return std::weak_ordering(std::strong_order(value, position.value));
  }
};

using Tree = SumTree<KeyItem>;

inline std::vector<KeyItem> numbered(std::int64_t first, std::int64_t count) {
  std::vector<KeyItem> items;
  for (std::int64_t i = 0; i < count; ++i) items.push_back(KeyItem{first + i, 1.0f, false});
  return items;
}

inline std::vector<std::int64_t> keys_of(const Tree& tree) {
  std::vector<std::int64_t> keys;
  for (const KeyItem& item : tree.items()) keys.push_back(item.key);
  return keys;
}

}  // namespace zeph::sum_tree::test_items
