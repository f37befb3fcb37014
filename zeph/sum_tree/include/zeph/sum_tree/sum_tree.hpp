#pragma once

// A persistent ordered sequence kept in a balanced tree of fixed-capacity
// nodes, each caching the summary of everything below it. Any dimension that
// accumulates from summaries can find, cut and join the sequence in
// logarithmic time. A tree handle is a counted pointer to its root: copying a
// tree is constant time, and a change copies only the nodes on the path it
// touches while every other node stays shared with earlier versions.
//
// A type takes part through these members, resolved at compile time:
//   Item:      `using Summary = ...;` and `Summary summary(const Context&) const`
//   Summary:   `using Context = ...;`, `static Summary zero(const Context&)`,
//              `void add_summary(const Summary& following, const Context&)`
//              (associative, not necessarily commutative)
//   Dimension: `static D zero(const Context&)`, `void add_summary(const Summary&, const Context&)`
//   Target:    `std::weak_ordering cmp(const D& position, const Context&) const`,
//              or the dimension itself when it is totally ordered, or `End`.

#include <atomic>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ranges>
#include <string>
#include <utility>
#include <vector>

#include "zeph_scheduler/inline_vec.hpp"

namespace zeph::sum_tree {

inline constexpr std::size_t kTreeBase = 6;
inline constexpr std::size_t kNodeCapacity = 2 * kTreeBase;

enum class Bias : std::uint8_t { Left, Right };

// The seek target that lies beyond every position.
struct End {};

// The context of trees whose summaries need none.
struct EmptyContext {};

template <class S>
concept Summary = std::copyable<S> && requires(S& summary, const S& other, const typename S::Context& cx) {
  typename S::Context;
  { S::zero(cx) } -> std::same_as<S>;
  summary.add_summary(other, cx);
};

template <class T>
concept Item = std::copy_constructible<T> && requires(const T& item) {
  typename T::Summary;
  requires Summary<typename T::Summary>;
  { item.summary(std::declval<const typename T::Summary::Context&>()) } -> std::same_as<typename T::Summary>;
};

template <class D, class S>
concept Dimension = std::copyable<D> && requires(D& dimension, const S& summary, const typename S::Context& cx) {
  { D::zero(cx) } -> std::same_as<D>;
  dimension.add_summary(summary, cx);
};

template <class Target, class D, class Cx>
concept SeekTarget = std::same_as<Target, End> ||
                     requires(const Target& target, const D& position, const Cx& cx) {
                       { target.cmp(position, cx) } -> std::convertible_to<std::weak_ordering>;
                     } ||
                     (std::same_as<Target, D> && std::three_way_comparable<D, std::weak_ordering>);

template <class Target, class D, class Cx>
  requires SeekTarget<Target, D, Cx>
std::weak_ordering seek_cmp(const Target& target, const D& position, const Cx& cx) {
  if constexpr (std::same_as<Target, End>) {
    return std::weak_ordering::greater;
  } else if constexpr (requires { target.cmp(position, cx); }) {
    return target.cmp(position, cx);
  } else {
    return std::weak_ordering(target <=> position);
  }
}

// The stops of broken invariants, with the texts that name the broken rule.
[[noreturn]] void fatal_unreachable();
[[noreturn]] void fatal_internal_has_no_items();
[[noreturn]] void fatal_leaf_has_no_children();
[[noreturn]] void fatal_seek_backward();
[[noreturn]] void fatal_cursor_not_positioned();

template <Item T>
class Node;
template <Item T, class D>
class Cursor;

template <class D, class T>
struct FindResult {
  D start;
  D end;
  const T* item = nullptr;
};

template <Item T>
class SumTree {
 public:
  using ItemSummary = typename T::Summary;
  using Context = typename ItemSummary::Context;

  // The empty tree.
  explicit SumTree(const Context& cx);
  SumTree(const SumTree& other) noexcept : root_(other.root_) { retain(root_); }
  SumTree(SumTree&& other) noexcept : root_(std::exchange(other.root_, nullptr)) {}
  SumTree& operator=(const SumTree& other) noexcept {
    retain(other.root_);
    release(std::exchange(root_, other.root_));
    return *this;
  }
  SumTree& operator=(SumTree&& other) noexcept {
    if (this != &other) release(std::exchange(root_, std::exchange(other.root_, nullptr)));
    return *this;
  }
  ~SumTree() { release(root_); }

  template <std::ranges::input_range R>
  static SumTree from_iter(R&& items, const Context& cx);
  template <std::ranges::input_range R>
  void extend(R&& items, const Context& cx) {
    append(from_iter(std::forward<R>(items), cx), cx);
  }
  void push(T item, const Context& cx);
  void append(SumTree other, const Context& cx);

  const ItemSummary& summary() const;
  bool is_empty() const;
  const T* last() const;
  std::uint8_t height() const;
  const Node<T>& root() const { return *root_; }
  // Two handles of one node (a tree shared, not copied).
  bool ptr_eq(const SumTree& other) const { return root_ == other.root_; }

  template <class D, class Target>
  FindResult<D, T> find(const Context& cx, const Target& target, Bias bias) const;

  // Defined with the cursor (zeph/sum_tree/cursor.hpp).
  template <class D>
  Cursor<T, D> cursor(const Context& cx) const;
  // For trees whose items are their own keys, sorted: replaces the item equal
  // to `item` or inserts it in order. D is the dimension the item is compared
  // against.
  template <class D>
  void insert_or_replace(T item, const Context& cx);

  // Every item in order (a walk of the leaves, for tests and rebuilds).
  std::vector<T> items() const;

  // Empty when the tree keeps its rules; else what is broken: unequal leaf
  // depths, a cached summary that differs from the sum of its entries, more
  // entries than a node holds, or an internal node without children.
  std::optional<std::string> invariant_violation(const Context& cx) const
    requires std::equality_comparable<ItemSummary>;

 private:
  friend class Node<T>;
  template <Item, class>
  friend class Cursor;
  explicit SumTree(Node<T>* root) : root_(root) {}

  static void retain(Node<T>* node) noexcept;
  static void release(Node<T>* node) noexcept;
  // The root, copied first unless this handle is its only holder.
  Node<T>& make_mut();
  bool is_underflowing() const;

  std::optional<SumTree> push_tree_recursive(SumTree other, const Context& cx);
  static std::optional<SumTree> append_large(SumTree small, SumTree& large, const Context& cx);
  static std::optional<SumTree> merge_into_right(SumTree small, SumTree& large, const Context& cx);
  static SumTree from_child_trees(SumTree left, SumTree right, const Context& cx);
  void check(const Context& cx, std::size_t depth, std::optional<std::size_t>& leaf_depth,
             std::optional<std::string>& violation) const;

  Node<T>* root_;
};

template <Item T>
class Node {
 public:
  using S = typename T::Summary;

  bool is_leaf() const { return height_ == 0; }
  std::uint8_t height() const { return height_; }
  const S& summary() const { return summary_; }
  std::size_t entry_count() const { return summaries_.size(); }
  bool is_underflowing() const { return summaries_.size() < kTreeBase; }

  const InlineVec<T, kNodeCapacity>& items() const {
    if (!is_leaf()) fatal_internal_has_no_items();
    return items_;
  }
  const InlineVec<S, kNodeCapacity>& item_summaries() const {
    if (!is_leaf()) fatal_internal_has_no_items();
    return summaries_;
  }
  const InlineVec<SumTree<T>, kNodeCapacity>& child_trees() const {
    if (is_leaf()) fatal_leaf_has_no_children();
    return children_;
  }
  const InlineVec<S, kNodeCapacity>& child_summaries() const {
    if (is_leaf()) fatal_leaf_has_no_children();
    return summaries_;
  }
  // How many references hold this node (for tests of sharing).
  std::uint32_t strong_count() const { return refs_.load(std::memory_order_acquire); }

  Node(const Node& other)
      : height_(other.height_), summary_(other.summary_), summaries_(other.summaries_) {
    if (is_leaf()) {
      std::construct_at(&items_, other.items_);
    } else {
      std::construct_at(&children_, other.children_);
    }
  }
  Node& operator=(const Node&) = delete;
  ~Node() {
    if (is_leaf()) {
      std::destroy_at(&items_);
    } else {
      std::destroy_at(&children_);
    }
  }

 private:
  friend class SumTree<T>;
  template <Item, class>
  friend class Cursor;

  // A leaf when `height` is 0, else an internal node of that height.
  Node(std::uint8_t height, S summary) : height_(height), summary_(std::move(summary)) {
    if (is_leaf()) {
      std::construct_at(&items_);
    } else {
      std::construct_at(&children_);
    }
  }

  std::atomic<std::uint32_t> refs_{1};
  std::uint8_t height_;
  S summary_;
  InlineVec<S, kNodeCapacity> summaries_;  // of the items (leaf) or of the children
  union {
    InlineVec<T, kNodeCapacity> items_;
    InlineVec<SumTree<T>, kNodeCapacity> children_;
  };
};

// ---- implementation ----

template <Item T>
void SumTree<T>::retain(Node<T>* node) noexcept {
  if (node) node->refs_.fetch_add(1, std::memory_order_relaxed);
}

template <Item T>
void SumTree<T>::release(Node<T>* node) noexcept {
  if (node && node->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node;
}

template <Item T>
SumTree<T>::SumTree(const Context& cx) : root_(new Node<T>(0, ItemSummary::zero(cx))) {}

template <Item T>
Node<T>& SumTree<T>::make_mut() {
  // Only the sole holder may change a node in place: the acquire load pairs
  // with the release of every other holder's decrement, so their reads of the
  // node are finished. Nodes have no weak holders, so there is no third case.
  if (root_->refs_.load(std::memory_order_acquire) != 1) {
    Node<T>* copy = new Node<T>(*root_);
    release(std::exchange(root_, copy));
  }
  return *root_;
}

template <Item T>
const typename SumTree<T>::ItemSummary& SumTree<T>::summary() const {
  return root_->summary_;
}

template <Item T>
bool SumTree<T>::is_empty() const {
  return root_->is_leaf() && root_->items_.empty();
}

template <Item T>
std::uint8_t SumTree<T>::height() const {
  return root_->height_;
}

template <Item T>
bool SumTree<T>::is_underflowing() const {
  return root_->is_underflowing();
}

template <Item T>
const T* SumTree<T>::last() const {
  const Node<T>* node = root_;
  while (!node->is_leaf()) node = node->children_.back().root_;
  return node->items_.empty() ? nullptr : &node->items_.back();
}

template <Item T>
template <std::ranges::input_range R>
SumTree<T> SumTree<T>::from_iter(R&& items, const Context& cx) {
  std::vector<SumTree> level;
  Node<T>* leaf = nullptr;
  for (auto&& value : items) {
    T item(std::forward<decltype(value)>(value));
    ItemSummary item_summary = item.summary(cx);
    if (!leaf) {
      leaf = new Node<T>(0, item_summary);
      level.push_back(SumTree(leaf));
    } else {
      leaf->summary_.add_summary(item_summary, cx);
    }
    leaf->summaries_.push_back(std::move(item_summary));
    leaf->items_.push_back(std::move(item));
    if (leaf->items_.full()) leaf = nullptr;
  }
  if (level.empty()) return SumTree(cx);

  std::uint8_t height = 0;
  while (level.size() > 1) {
    ++height;
    std::vector<SumTree> parents;
    Node<T>* parent = nullptr;
    for (SumTree& child : level) {
      if (!parent) {
        parent = new Node<T>(height, ItemSummary::zero(cx));
        parents.push_back(SumTree(parent));
      }
      parent->summary_.add_summary(child.summary(), cx);
      parent->summaries_.push_back(child.summary());
      parent->children_.push_back(std::move(child));
      if (parent->children_.full()) parent = nullptr;
    }
    level = std::move(parents);
  }
  return std::move(level.front());
}

template <Item T>
void SumTree<T>::push(T item, const Context& cx) {
  ItemSummary item_summary = item.summary(cx);
  Node<T>* leaf = new Node<T>(0, item_summary);
  leaf->summaries_.push_back(std::move(item_summary));
  leaf->items_.push_back(std::move(item));
  append(SumTree(leaf), cx);
}

template <Item T>
void SumTree<T>::append(SumTree other, const Context& cx) {
  if (is_empty()) {
    *this = std::move(other);
  } else if (other.is_empty()) {
    return;
  } else if (!other.root_->is_leaf() && height() < other.height()) {
    std::optional<SumTree> left = append_large(std::move(*this), other, cx);
    if (left) {
      *this = from_child_trees(std::move(*left), std::move(other), cx);
    } else {
      *this = std::move(other);
    }
  } else {
    std::optional<SumTree> split = push_tree_recursive(std::move(other), cx);
    if (split) *this = from_child_trees(std::move(*this), std::move(*split), cx);
  }
}

namespace detail {

// Cuts `combined` at ceil(n / 2): the first half stays in `kept`, the rest
// goes to `rest`; summaries go along.
template <class E, class S, std::size_t M>
void split_half(InlineVec<E, M>& combined, InlineVec<S, M>& combined_summaries, InlineVec<E, kNodeCapacity>& kept,
                InlineVec<S, kNodeCapacity>& kept_summaries, InlineVec<E, kNodeCapacity>& rest,
                InlineVec<S, kNodeCapacity>& rest_summaries) {
  std::size_t n = combined.size();
  std::size_t m = (n + 1) / 2;
  for (std::size_t i = 0; i < n; ++i) {
    if (i < m) {
      kept.push_back(std::move(combined[i]));
      kept_summaries.push_back(std::move(combined_summaries[i]));
    } else {
      rest.push_back(std::move(combined[i]));
      rest_summaries.push_back(std::move(combined_summaries[i]));
    }
  }
}

template <class S, class Cx>
S sum_from_zero(const InlineVec<S, kNodeCapacity>& summaries, const Cx& cx) {
  S total = S::zero(cx);
  for (const S& summary : summaries) total.add_summary(summary, cx);
  return total;
}

}  // namespace detail

template <Item T>
std::optional<SumTree<T>> SumTree<T>::push_tree_recursive(SumTree other, const Context& cx) {
  Node<T>& node = make_mut();
  if (!node.is_leaf()) {
    node.summary_.add_summary(other.summary(), cx);
    std::size_t difference = static_cast<std::size_t>(node.height_) - other.height();
    InlineVec<ItemSummary, kNodeCapacity> summaries_to_add;
    InlineVec<SumTree, kNodeCapacity> trees_to_add;
    if (difference == 0) {
      const Node<T>& other_root = *other.root_;
      for (std::size_t i = 0; i < other_root.children_.size(); ++i) {
        summaries_to_add.push_back(other_root.summaries_[i]);
        trees_to_add.push_back(other_root.children_[i]);
      }
    } else if (difference == 1 && !other.is_underflowing()) {
      summaries_to_add.push_back(other.summary());
      trees_to_add.push_back(std::move(other));
    } else {
      std::optional<SumTree> split = node.children_.back().push_tree_recursive(std::move(other), cx);
      node.summaries_.back() = node.children_.back().summary();
      if (split) {
        summaries_to_add.push_back(split->summary());
        trees_to_add.push_back(std::move(*split));
      }
    }
    std::size_t n = node.children_.size() + trees_to_add.size();
    if (n <= kNodeCapacity) {
      for (std::size_t i = 0; i < trees_to_add.size(); ++i) {
        node.summaries_.push_back(std::move(summaries_to_add[i]));
        node.children_.push_back(std::move(trees_to_add[i]));
      }
      return std::nullopt;
    }
    InlineVec<SumTree, 2 * kNodeCapacity> combined;
    InlineVec<ItemSummary, 2 * kNodeCapacity> combined_summaries;
    for (std::size_t i = 0; i < node.children_.size(); ++i) {
      combined.push_back(std::move(node.children_[i]));
      combined_summaries.push_back(std::move(node.summaries_[i]));
    }
    for (std::size_t i = 0; i < trees_to_add.size(); ++i) {
      combined.push_back(std::move(trees_to_add[i]));
      combined_summaries.push_back(std::move(summaries_to_add[i]));
    }
    node.children_.clear();
    node.summaries_.clear();
    Node<T>* right = new Node<T>(node.height_, ItemSummary::zero(cx));
    SumTree right_tree(right);
    detail::split_half(combined, combined_summaries, node.children_, node.summaries_, right->children_,
                       right->summaries_);
    node.summary_ = detail::sum_from_zero(node.summaries_, cx);
    right->summary_ = detail::sum_from_zero(right->summaries_, cx);
    return right_tree;
  }

  if (!other.root_->is_leaf()) fatal_unreachable();
  const Node<T>& other_leaf = *other.root_;
  std::size_t n = node.items_.size() + other_leaf.items_.size();
  if (n <= kNodeCapacity) {
    node.summary_.add_summary(other_leaf.summary_, cx);
    for (std::size_t i = 0; i < other_leaf.items_.size(); ++i) {
      node.items_.push_back(other_leaf.items_[i]);
      node.summaries_.push_back(other_leaf.summaries_[i]);
    }
    return std::nullopt;
  }
  InlineVec<T, 2 * kNodeCapacity> combined;
  InlineVec<ItemSummary, 2 * kNodeCapacity> combined_summaries;
  for (std::size_t i = 0; i < node.items_.size(); ++i) {
    combined.push_back(std::move(node.items_[i]));
    combined_summaries.push_back(std::move(node.summaries_[i]));
  }
  for (std::size_t i = 0; i < other_leaf.items_.size(); ++i) {
    combined.push_back(other_leaf.items_[i]);
    combined_summaries.push_back(other_leaf.summaries_[i]);
  }
  node.items_.clear();
  node.summaries_.clear();
  Node<T>* right = new Node<T>(0, ItemSummary::zero(cx));
  SumTree right_tree(right);
  detail::split_half(combined, combined_summaries, node.items_, node.summaries_, right->items_, right->summaries_);
  node.summary_ = detail::sum_from_zero(node.summaries_, cx);
  right->summary_ = detail::sum_from_zero(right->summaries_, cx);
  return right_tree;
}

template <Item T>
std::optional<SumTree<T>> SumTree<T>::append_large(SumTree small, SumTree& large, const Context& cx) {
  if (small.height() == large.height()) {
    if (!small.is_underflowing()) return small;
    return merge_into_right(std::move(small), large, cx);
  }
  if (large.root_->is_leaf() || small.height() > large.height()) fatal_unreachable();
  Node<T>& node = large.make_mut();
  ItemSummary joined = small.summary();
  joined.add_summary(node.summary_, cx);
  node.summary_ = std::move(joined);
  std::optional<SumTree> left = append_large(std::move(small), node.children_[0], cx);
  node.summaries_[0] = node.children_[0].summary();
  if (!left) return std::nullopt;
  if (node.children_.size() < kNodeCapacity) {
    node.summaries_.insert(0, left->summary());
    node.children_.insert(0, std::move(*left));
    return std::nullopt;
  }
  Node<T>* new_left = new Node<T>(node.height_, ItemSummary::zero(cx));
  SumTree new_left_tree(new_left);
  new_left->summaries_.push_back(left->summary());
  new_left->children_.push_back(std::move(*left));
  for (std::size_t i = 0; i < kTreeBase; ++i) {
    new_left->summaries_.push_back(node.summaries_[i]);
    new_left->children_.push_back(std::move(node.children_[i]));
  }
  node.children_.drain_front(kTreeBase);
  node.summaries_.drain_front(kTreeBase);
  new_left->summary_ = detail::sum_from_zero(new_left->summaries_, cx);
  node.summary_ = detail::sum_from_zero(node.summaries_, cx);
  return new_left_tree;
}

template <Item T>
std::optional<SumTree<T>> SumTree<T>::merge_into_right(SumTree small, SumTree& large, const Context& cx) {
  const Node<T>& small_root = *small.root_;
  Node<T>& node = large.make_mut();
  if (small_root.is_leaf() != node.is_leaf()) fatal_unreachable();
  std::size_t n = small_root.entry_count() + node.entry_count();

  auto merge = [&](const auto& small_entries, auto& large_entries) -> std::optional<SumTree> {
    using E = typename std::remove_cvref_t<decltype(large_entries)>::value_type;
    if (n <= kNodeCapacity) {
      for (std::size_t i = small_entries.size(); i-- > 0;) {
        large_entries.insert(0, E(small_entries[i]));
        node.summaries_.insert(0, small_root.summaries_[i]);
      }
      ItemSummary joined = small_root.summary_;
      joined.add_summary(node.summary_, cx);
      node.summary_ = std::move(joined);
      return std::nullopt;
    }
    InlineVec<E, 2 * kNodeCapacity> combined;
    InlineVec<ItemSummary, 2 * kNodeCapacity> combined_summaries;
    for (std::size_t i = 0; i < small_entries.size(); ++i) {
      combined.push_back(E(small_entries[i]));
      combined_summaries.push_back(small_root.summaries_[i]);
    }
    for (std::size_t i = 0; i < large_entries.size(); ++i) {
      combined.push_back(std::move(large_entries[i]));
      combined_summaries.push_back(std::move(node.summaries_[i]));
    }
    large_entries.clear();
    node.summaries_.clear();
    Node<T>* first = new Node<T>(node.height_, ItemSummary::zero(cx));
    SumTree first_tree(first);
    auto& first_entries = [&]() -> auto& {
      if constexpr (std::same_as<E, T>) {
        return first->items_;
      } else {
        return first->children_;
      }
    }();
    detail::split_half(combined, combined_summaries, first_entries, first->summaries_, large_entries,
                       node.summaries_);
    first->summary_ = detail::sum_from_zero(first->summaries_, cx);
    node.summary_ = detail::sum_from_zero(node.summaries_, cx);
    return first_tree;
  };
  if (node.is_leaf()) return merge(small_root.items_, node.items_);
  return merge(small_root.children_, node.children_);
}

template <Item T>
SumTree<T> SumTree<T>::from_child_trees(SumTree left, SumTree right, const Context& cx) {
  Node<T>* parent = new Node<T>(static_cast<std::uint8_t>(left.height() + 1), ItemSummary::zero(cx));
  SumTree tree(parent);
  parent->summary_.add_summary(left.summary(), cx);
  parent->summary_.add_summary(right.summary(), cx);
  parent->summaries_.push_back(left.summary());
  parent->summaries_.push_back(right.summary());
  parent->children_.push_back(std::move(left));
  parent->children_.push_back(std::move(right));
  return tree;
}

template <Item T>
template <class D, class Target>
FindResult<D, T> SumTree<T>::find(const Context& cx, const Target& target, Bias bias) const {
  auto qualifies = [&](const D& end) {
    std::weak_ordering order = seek_cmp(target, end, cx);
    return order < 0 || (order == 0 && bias == Bias::Left);
  };
  D tree_end = D::zero(cx);
  tree_end.add_summary(summary(), cx);
  if (!qualifies(tree_end)) return FindResult<D, T>{tree_end, tree_end, nullptr};

  D position = D::zero(cx);
  const Node<T>* node = root_;
  while (!node->is_leaf()) {
    const Node<T>* next = nullptr;
    for (std::size_t i = 0; i < node->children_.size(); ++i) {
      D child_end = position;
      child_end.add_summary(node->summaries_[i], cx);
      if (qualifies(child_end)) {
        next = node->children_[i].root_;
        break;
      }
      position = std::move(child_end);
    }
    if (!next) return FindResult<D, T>{position, position, nullptr};
    node = next;
  }
  for (std::size_t i = 0; i < node->items_.size(); ++i) {
    D item_end = position;
    item_end.add_summary(node->summaries_[i], cx);
    if (qualifies(item_end)) return FindResult<D, T>{std::move(position), std::move(item_end), &node->items_[i]};
    position = std::move(item_end);
  }
  return FindResult<D, T>{position, position, nullptr};
}

template <Item T>
std::vector<T> SumTree<T>::items() const {
  std::vector<T> result;
  auto walk = [&](auto& self, const Node<T>& node) -> void {
    if (node.is_leaf()) {
      for (const T& item : node.items_) result.push_back(item);
    } else {
      for (const SumTree& child : node.children_) self(self, *child.root_);
    }
  };
  walk(walk, *root_);
  return result;
}

template <Item T>
std::optional<std::string> SumTree<T>::invariant_violation(const Context& cx) const
  requires std::equality_comparable<ItemSummary>
{
  std::optional<std::size_t> leaf_depth;
  std::optional<std::string> violation;
  check(cx, 0, leaf_depth, violation);
  return violation;
}

template <Item T>
void SumTree<T>::check(const Context& cx, std::size_t depth, std::optional<std::size_t>& leaf_depth,
                       std::optional<std::string>& violation) const {
  if (violation) return;
  const Node<T>& node = *root_;
  if (node.entry_count() > kNodeCapacity) {
    violation = "a node holds more than 12 entries";
    return;
  }
  if (node.is_leaf()) {
    if (node.items_.size() != node.summaries_.size()) {
      violation = "a leaf has as many summaries as items";
      return;
    }
    if (leaf_depth && *leaf_depth != depth) {
      violation = "leaves lie at different depths";
      return;
    }
    leaf_depth = depth;
    if (node.items_.empty()) {
      if (depth != 0) violation = "an empty leaf below the root";
      else if (!(node.summary_ == ItemSummary::zero(cx))) violation = "the empty tree's summary is not zero";
      return;
    }
    ItemSummary total = node.summaries_[0];
    for (std::size_t i = 0; i < node.items_.size(); ++i) {
      if (!(node.items_[i].summary(cx) == node.summaries_[i])) {
        violation = "an item summary differs from its item's";
        return;
      }
      if (i > 0) total.add_summary(node.summaries_[i], cx);
    }
    if (!(total == node.summary_)) violation = "a leaf summary differs from the sum of its items";
    return;
  }
  if (node.children_.empty()) {
    violation = "an internal node without children";
    return;
  }
  if (node.children_.size() != node.summaries_.size()) {
    violation = "an internal node has as many summaries as children";
    return;
  }
  for (std::size_t i = 0; i < node.children_.size(); ++i) {
    const SumTree& child = node.children_[i];
    if (child.height() + 1 != node.height_) {
      violation = "a child's height is not one below its parent's";
      return;
    }
    if (!(child.summary() == node.summaries_[i])) {
      violation = "a child summary differs from the child's own";
      return;
    }
    child.check(cx, depth + 1, leaf_depth, violation);
    if (violation) return;
  }
  if (!(detail::sum_from_zero(node.summaries_, cx) == node.summary_)) {
    violation = "an internal summary differs from the sum of its children";
  }
}

}  // namespace zeph::sum_tree
