#pragma once

// A cursor walks one tree in item order while adding up one dimension from
// the summaries it passes. It finds the item at a dimension value (`seek`,
// `seek_forward`), steps through items (`next`, `prev`, `next_item`), tells
// where the current item starts, and cuts the tree into what lies before a
// point (`slice`) and the rest (`suffix`). Seeks skip whole subtrees through
// their cached summaries, so they cost time in the tree's height.
//
// The cursor borrows its tree: the tree must not change while it lives.

#include <cstdint>

#include "zeph/sum_tree/sum_tree.hpp"

namespace zeph::sum_tree {

namespace detail {

// Passed everything a seek skips over, in order.
struct NoAggregate {
  void begin_leaf() {}
  template <class Cx>
  void end_leaf(const Cx&) {}
  template <class T, class S, class Cx>
  void push_item(const T&, const S&, const Cx&) {}
  template <class Tree, class S, class Cx>
  void push_tree(const Tree&, const S&, const Cx&) {}
};

// Builds a new tree of everything a seek passes: whole subtrees are shared,
// items of the leaves at the cut are copied.
template <Item T>
struct SliceAggregate {
  using S = typename T::Summary;
  using Cx = typename S::Context;

  explicit SliceAggregate(const Cx& cx) : tree(cx), leaf_summary(S::zero(cx)) {}

  void begin_leaf() {}
  void end_leaf(const Cx& cx) {
    if (leaf_items.empty()) return;
    SumTree<T> leaf = SumTree<T>::from_iter(leaf_items, cx);
    leaf_items.clear();
    leaf_summary = S::zero(cx);
    tree.append(std::move(leaf), cx);
  }
  void push_item(const T& item, const S& summary, const Cx& cx) {
    leaf_items.push_back(item);
    leaf_summary.add_summary(summary, cx);
  }
  void push_tree(const SumTree<T>& subtree, const S&, const Cx& cx) { tree.append(subtree, cx); }

  SumTree<T> tree;
  InlineVec<T, kNodeCapacity> leaf_items;
  S leaf_summary;
};

}  // namespace detail

template <Item T, class D>
class Cursor {
 public:
  using S = typename T::Summary;
  using Context = typename S::Context;
  static_assert(Dimension<D, S>, "a cursor adds up a dimension of the tree's summary");

  Cursor(const SumTree<T>& tree, const Context& cx)
      : tree_(&tree), position_(D::zero(cx)), at_end_(tree.is_empty()), cx_(&cx) {}

  // Starts over and moves to the target. True when the target equals the end
  // point: the current item's end with bias Left, its start with bias Right.
  template <class Target>
  bool seek(const Target& target, Bias bias) {
    reset();
    detail::NoAggregate aggregate;
    return seek_internal(target, bias, aggregate);
  }
  // Moves on from the current position; the target must not lie before it.
  template <class Target>
  bool seek_forward(const Target& target, Bias bias) {
    detail::NoAggregate aggregate;
    return seek_internal(target, bias, aggregate);
  }
  // Moves on to the target and gives every item passed on the way.
  template <class Target>
  SumTree<T> slice(const Target& target, Bias bias) {
    detail::SliceAggregate<T> aggregate(*cx_);
    seek_internal(target, bias, aggregate);
    return std::move(aggregate.tree);
  }
  // Every item from the current one to the end.
  SumTree<T> suffix() { return slice(End{}, Bias::Right); }

  void next() {
    next_filtered([](const S&) { return true; });
  }
  // Moves to the next item whose summary `accept` takes, skipping whole
  // subtrees whose summary it refuses.
  template <class Accept>
  void next_filtered(Accept&& accept);
  void prev();

  const T* item() const;
  const S* item_summary() const;
  const D& start() const { return position_; }
  bool at_end() const { return at_end_; }
  // Iteration: the current item (after a first `next` on a fresh cursor),
  // then a step past it; none at the end.
  const T* next_item() {
    if (!did_seek_) next();
    const T* current = item();
    if (current) next();
    return current;
  }

 private:
  struct StackEntry {
    const SumTree<T>* tree;
    std::uint32_t index;
    D position;
  };

  void reset() {
    stack_.clear();
    position_ = D::zero(*cx_);
    did_seek_ = false;
    at_end_ = tree_->is_empty();
  }
  template <class Target, class Aggregate>
  bool seek_internal(const Target& target, Bias bias, Aggregate& aggregate);
  template <class Target>
  bool passes(const Target& target, const D& end, Bias bias) const {
    std::weak_ordering order = seek_cmp(target, end, *cx_);
    return order > 0 || (order == 0 && bias == Bias::Right);
  }
  D plus(const D& position, const S& summary) const {
    D result = position;
    result.add_summary(summary, *cx_);
    return result;
  }

  const SumTree<T>* tree_;
  InlineVec<StackEntry, 16> stack_;
  D position_;
  bool did_seek_ = false;
  bool at_end_;
  const Context* cx_;
};

template <Item T, class D>
template <class Target, class Aggregate>
bool Cursor<T, D>::seek_internal(const Target& target, Bias bias, Aggregate& aggregate) {
  if (seek_cmp(target, position_, *cx_) < 0) fatal_seek_backward();
  if (!did_seek_) {
    did_seek_ = true;
    stack_.push_back(StackEntry{tree_, 0, D::zero(*cx_)});
  }
  bool ascending = false;
  bool rested = false;
  while (!stack_.empty() && !rested) {
    StackEntry& entry = stack_.back();
    const Node<T>& node = entry.tree->root();
    if (!node.is_leaf()) {
      if (ascending) {
        entry.index += 1;
        entry.position = position_;
      }
      bool descended = false;
      const auto& summaries = node.child_summaries();
      const auto& children = node.child_trees();
      while (entry.index < children.size()) {
        D child_end = plus(position_, summaries[entry.index]);
        if (passes(target, child_end, bias)) {
          position_ = std::move(child_end);
          aggregate.push_tree(children[entry.index], summaries[entry.index], *cx_);
          entry.index += 1;
          entry.position = position_;
        } else {
          stack_.push_back(StackEntry{&children[entry.index], 0, position_});
          ascending = false;
          descended = true;
          break;
        }
      }
      if (descended) continue;
    } else {
      aggregate.begin_leaf();
      const auto& items = node.items();
      const auto& summaries = node.item_summaries();
      while (entry.index < items.size()) {
        D item_end = plus(position_, summaries[entry.index]);
        if (!passes(target, item_end, bias)) {
          rested = true;
          break;
        }
        position_ = std::move(item_end);
        aggregate.push_item(items[entry.index], summaries[entry.index], *cx_);
        entry.index += 1;
      }
      aggregate.end_leaf(*cx_);
      if (rested) break;
    }
    stack_.pop_back();
    ascending = true;
  }
  at_end_ = stack_.empty();
  D end_point = position_;
  if (bias == Bias::Left) {
    if (const S* current = item_summary()) end_point.add_summary(*current, *cx_);
  }
  return seek_cmp(target, end_point, *cx_) == 0;
}

template <Item T, class D>
template <class Accept>
void Cursor<T, D>::next_filtered(Accept&& accept) {
  bool descending = false;
  if (stack_.empty()) {
    if (!at_end_) {
      stack_.push_back(StackEntry{tree_, 0, D::zero(*cx_)});
      descending = true;
    }
    did_seek_ = true;
  }
  while (!stack_.empty()) {
    StackEntry& entry = stack_.back();
    const Node<T>& node = entry.tree->root();
    if (!node.is_leaf()) {
      const auto& summaries = node.child_summaries();
      if (!descending) {
        entry.index += 1;
        entry.position = position_;
      }
      while (entry.index < summaries.size() && !accept(summaries[entry.index])) {
        entry.position.add_summary(summaries[entry.index], *cx_);
        position_.add_summary(summaries[entry.index], *cx_);
        entry.index += 1;
      }
      if (entry.index < summaries.size()) {
        stack_.push_back(StackEntry{&node.child_trees()[entry.index], 0, position_});
        descending = true;
        continue;
      }
    } else {
      const auto& summaries = node.item_summaries();
      if (!descending && entry.index < summaries.size()) {
        entry.position.add_summary(summaries[entry.index], *cx_);
        position_.add_summary(summaries[entry.index], *cx_);
        entry.index += 1;
      }
      while (entry.index < summaries.size()) {
        if (accept(summaries[entry.index])) {
          at_end_ = false;
          return;
        }
        entry.position.add_summary(summaries[entry.index], *cx_);
        position_.add_summary(summaries[entry.index], *cx_);
        entry.index += 1;
      }
    }
    stack_.pop_back();
    descending = false;
  }
  at_end_ = true;
}

template <Item T, class D>
void Cursor<T, D>::prev() {
  if (!did_seek_) {
    did_seek_ = true;
    at_end_ = true;
  }
  if (at_end_) {
    position_ = D::zero(*cx_);
    at_end_ = tree_->is_empty();
    if (!tree_->is_empty()) {
      D whole = D::zero(*cx_);
      whole.add_summary(tree_->summary(), *cx_);
      stack_.push_back(StackEntry{tree_, static_cast<std::uint32_t>(tree_->root().entry_count()), whole});
    }
  }
  bool descending = false;
  while (!stack_.empty()) {
    position_ = stack_.size() >= 2 ? stack_[stack_.size() - 2].position : D::zero(*cx_);
    StackEntry& entry = stack_.back();
    const Node<T>& node = entry.tree->root();
    if (!descending) {
      if (entry.index == 0) {
        stack_.pop_back();
        continue;
      }
      entry.index -= 1;
    }
    const auto& summaries = node.is_leaf() ? node.item_summaries() : node.child_summaries();
    for (std::uint32_t i = 0; i < entry.index; ++i) position_.add_summary(summaries[i], *cx_);
    entry.position = position_;
    if (node.is_leaf()) return;
    const SumTree<T>& child = node.child_trees()[entry.index];
    stack_.push_back(
        StackEntry{&child, static_cast<std::uint32_t>(child.root().entry_count() - 1), position_});
    descending = true;
  }
  // Stepped back before the first item.
  position_ = D::zero(*cx_);
}

template <Item T, class D>
const T* Cursor<T, D>::item() const {
  if (!did_seek_) fatal_cursor_not_positioned();
  if (stack_.empty()) return nullptr;
  const StackEntry& entry = stack_.back();
  const Node<T>& node = entry.tree->root();
  if (!node.is_leaf()) fatal_unreachable();
  const auto& items = node.items();
  return entry.index < items.size() ? &items[entry.index] : nullptr;
}

template <Item T, class D>
const typename T::Summary* Cursor<T, D>::item_summary() const {
  if (!did_seek_) fatal_cursor_not_positioned();
  if (stack_.empty()) return nullptr;
  const StackEntry& entry = stack_.back();
  const Node<T>& node = entry.tree->root();
  if (!node.is_leaf()) fatal_unreachable();
  const auto& summaries = node.item_summaries();
  return entry.index < summaries.size() ? &summaries[entry.index] : nullptr;
}

template <Item T>
template <class D>
Cursor<T, D> SumTree<T>::cursor(const Context& cx) const {
  return Cursor<T, D>(*this, cx);
}

template <Item T>
template <class D>
void SumTree<T>::insert_or_replace(T item, const Context& cx) {
  SumTree result(cx);
  {
    Cursor<T, D> cursor(*this, cx);
    result = cursor.slice(item, Bias::Left);
    if (const T* current = cursor.item(); current && *current == item) cursor.next();
    result.push(std::move(item), cx);
    result.append(cursor.suffix(), cx);
  }
  *this = std::move(result);
}

}  // namespace zeph::sum_tree
