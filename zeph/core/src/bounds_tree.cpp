#include "zeph/bounds_tree.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "foundation/panic.hpp"
#include "zeph/total_order.hpp"

namespace zeph::bounds_tree {

bool overlaps(const Bounds& a, const Bounds& b) {
  return total_less(a.origin.x, b.origin.x + b.size.width) && total_less(b.origin.x, a.origin.x + a.size.width) &&
         total_less(a.origin.y, b.origin.y + b.size.height) && total_less(b.origin.y, a.origin.y + a.size.height);
}

Bounds union_of(const Bounds& a, const Bounds& b) {
  const float x = total_min(a.origin.x, b.origin.x);
  const float y = total_min(a.origin.y, b.origin.y);
  const float far_x = total_max(a.origin.x + a.size.width, b.origin.x + b.size.width);
  const float far_y = total_max(a.origin.y + a.size.height, b.origin.y + b.size.height);
  return Bounds{{x, y}, {far_x - x, far_y - y}};
}

namespace {
// Half the perimeter of the union: cheap, and good enough to keep nearby
// rectangles together without ever rebalancing.
float placement_cost(const Bounds& child, const Bounds& bounds) {
  const Bounds joined = union_of(child, bounds);
  return joined.size.height + joined.size.width;
}
}  // namespace

DrawOrder BoundsTree::insert(const Bounds& bounds) {
  DrawOrder best = 0;
  if (root_) {
    if (max_leaf_ && overlaps(bounds, nodes_[*max_leaf_].bounds)) {
      // Nothing can be higher than the max leaf: no search needed.
      best = nodes_[*max_leaf_].max_order;
    } else {
      search_stack_.clear();
      search_stack_.push_back(*root_);
      while (!search_stack_.empty()) {
        const Node& node = nodes_[search_stack_.back()];
        search_stack_.pop_back();
        if (node.max_order <= best) continue;
        if (!overlaps(bounds, node.bounds)) continue;
        if (node.kind == NodeKind::Leaf) {
          best = std::max(best, node.order);
        } else if (node.kind == NodeKind::Internal) {
          // The last slot holds the subtree's maximum; pushed last, it is
          // examined first and prunes its siblings early.
          for (std::size_t slot = 0; slot < node.child_count; ++slot) {
            const std::size_t child = node.children.at(slot);
            if (nodes_[child].max_order > best) search_stack_.push_back(child);
          }
        }
      }
    }
  }
  DrawOrder order = best + 1;
  if (order <= min_order_) order = min_order_;
  const std::size_t leaf = insert_with_order(bounds, order);
  if (!max_leaf_ || order > nodes_[*max_leaf_].max_order) max_leaf_ = leaf;
  return order;
}

std::size_t BoundsTree::append_pair(std::size_t existing, std::size_t leaf, DrawOrder order, const Bounds& bounds) {
  Node pair;
  pair.kind = NodeKind::Internal;
  const Node& old = nodes_[existing];
  // The higher order goes last; on a tie the new leaf comes first.
  if (old.max_order < order) {
    pair.children[0] = existing;
    pair.children[1] = leaf;
  } else {
    pair.children[0] = leaf;
    pair.children[1] = existing;
  }
  pair.child_count = 2;
  pair.bounds = union_of(old.bounds, bounds);
  pair.max_order = std::max(old.max_order, order);
  nodes_.push_back(pair);
  return nodes_.size() - 1;
}

std::size_t BoundsTree::insert_with_order(const Bounds& bounds, DrawOrder order) {
  Node leaf_node;
  leaf_node.kind = NodeKind::Leaf;
  leaf_node.order = order;
  leaf_node.bounds = bounds;
  leaf_node.max_order = order;
  const std::size_t leaf = nodes_.size();
  nodes_.push_back(leaf_node);

  if (!root_) {
    root_ = leaf;
    return leaf;
  }
  if (nodes_[*root_].kind == NodeKind::Leaf) {
    root_ = append_pair(*root_, leaf, order, bounds);
    return leaf;
  }

  insert_path_.clear();
  std::size_t current = *root_;
  std::size_t chosen_slot = 0;
  std::size_t chosen_leaf = 0;
  for (;;) {
    const Node& node = nodes_[current];
    if (node.kind != NodeKind::Internal) {
      foundation::fatal("internal error: entered unreachable code: Should only traverse internal nodes");
    }
    insert_path_.push_back(current);
    if (node.child_count == 0 || node.child_count > MAX_CHILDREN) {
      foundation::fatal("index out of bounds: the len is " + std::to_string(MAX_CHILDREN) + " but the index is " +
                        std::to_string(node.child_count));
    }
    std::size_t best_slot = 0;
    float best_cost = placement_cost(nodes_[node.children[0]].bounds, bounds);
    for (std::size_t slot = 1; slot < node.child_count; ++slot) {
      const float cost = placement_cost(nodes_[node.children[slot]].bounds, bounds);
      if (total_less(cost, best_cost)) {
        best_cost = cost;
        best_slot = slot;
      }
    }
    const std::size_t child = node.children[best_slot];
    if (nodes_[child].kind == NodeKind::Leaf) {
      chosen_slot = best_slot;
      chosen_leaf = child;
      break;
    }
    current = child;
  }

  const std::size_t parent = current;
  const DrawOrder parent_max = nodes_[parent].max_order;
  if (nodes_[parent].child_count < MAX_CHILDREN) {
    Node& node = nodes_[parent];
    node.children[node.child_count] = leaf;
    ++node.child_count;
    if (!(order > parent_max)) std::swap(node.children[node.child_count - 1], node.children[node.child_count - 2]);
    node.bounds = union_of(node.bounds, bounds);
    node.max_order = std::max(parent_max, order);
  } else {
    // A full node never splits: the chosen leaf becomes a pair instead, so
    // the tree deepens only where rectangles crowd.
    const std::size_t pair = append_pair(chosen_leaf, leaf, order, bounds);
    Node& node = nodes_[parent];
    node.children[chosen_slot] = pair;
    if (nodes_[pair].max_order > parent_max) std::swap(node.children[chosen_slot], node.children[MAX_CHILDREN - 1]);
  }

  for (std::size_t i = insert_path_.size(); i-- > 0;) {
    Node& node = nodes_[insert_path_[i]];
    node.bounds = union_of(node.bounds, bounds);
    if (node.max_order < order) {
      node.max_order = order;
      if (i + 1 < insert_path_.size()) {
        const std::size_t passed = insert_path_[i + 1];
        const std::size_t last = node.child_count - 1;
        for (std::size_t slot = 0; slot < last; ++slot) {
          if (node.children[slot] == passed) {
            std::swap(node.children[slot], node.children[last]);
            break;
          }
        }
      }
    }
  }
  return leaf;
}

DrawOrder BoundsTree::insert_on_top(const Bounds& bounds) {
  const DrawOrder order = top_order();
  max_leaf_ = insert_with_order(bounds, order);
  return order;
}

void BoundsTree::raise_order_floor(DrawOrder order) { min_order_ = std::max(min_order_, order + 1); }

DrawOrder BoundsTree::top_order() const { return max_leaf_ ? nodes_[*max_leaf_].max_order + 1 : 1; }

void BoundsTree::clear() {
  root_.reset();
  max_leaf_.reset();
  nodes_.clear();
  insert_path_.clear();
  search_stack_.clear();
  min_order_ = 0;
}

}  // namespace zeph::bounds_tree
