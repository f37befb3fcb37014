#pragma once

// Hands out the draw orders of a frame's primitives. A new rectangle gets
// one more than the highest order among the stored rectangles it overlaps,
// raised to a floor the scene can lift, so primitives that overlap nothing
// earlier share low orders (and batch together) while anything painted over
// another still lands above it.
//
// The tree only grows during a frame: nodes are appended to one array and
// never split, merged or removed; `clear` empties it for the next frame and
// keeps every array's storage, so a warmed-up tree allocates nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zeph/geometry.hpp"

namespace zeph::bounds_tree {

using DrawOrder = std::uint32_t;
using Bounds = geometry::Bounds<float>;

inline constexpr std::size_t MAX_CHILDREN = 12;

enum class NodeKind : std::uint32_t { Leaf = 0, Internal = 1 };

struct Node {
  NodeKind kind = NodeKind::Leaf;
  // Leaf only: the order given to the leaf's rectangle.
  DrawOrder order = 0;
  // Internal only: slots 0 to child_count - 1 are used. The last used slot
  // always holds a child whose max_order is the node's, which lets the
  // search look at the most promising child first.
  std::array<std::size_t, MAX_CHILDREN> children{};
  std::uint8_t child_count = 0;
  // A leaf's rectangle, or the union of every rectangle inserted below.
  Bounds bounds;
  // The largest order in the subtree.
  DrawOrder max_order = 0;
};

// Strict on both axes, in the floats' total order: rectangles that only
// share an edge or a corner do not overlap.
bool overlaps(const Bounds& a, const Bounds& b);
// Smallest origins and largest far corners, in the floats' total order.
Bounds union_of(const Bounds& a, const Bounds& b);

class BoundsTree {
 public:
  // Order for `bounds`: one above the highest overlapping order, at least
  // the floor. Stores the rectangle and moves the max leaf to it when its
  // order is strictly higher (a tie keeps the older max leaf).
  DrawOrder insert(const Bounds& bounds);
  // Stores `bounds` with exactly `order`; returns the new leaf's index. The
  // max leaf and the floor are the caller's business.
  std::size_t insert_with_order(const Bounds& bounds, DrawOrder order);
  // Stores `bounds` above everything in the tree, overlapping or not, and
  // makes it the max leaf. The floor is not consulted.
  DrawOrder insert_on_top(const Bounds& bounds);
  // Everything inserted afterwards through `insert` gets an order above `order`.
  void raise_order_floor(DrawOrder order);
  // The order just above everything stored: 1 for an empty tree.
  DrawOrder top_order() const;
  void clear();

  std::optional<std::size_t> root() const { return root_; }
  std::optional<std::size_t> max_leaf() const { return max_leaf_; }
  DrawOrder min_order() const { return min_order_; }
  std::span<const Node> nodes() const { return nodes_; }

 private:
  friend struct BoundsTreeTestAccess;

  std::size_t append_pair(std::size_t existing, std::size_t leaf, DrawOrder order, const Bounds& bounds);

  std::optional<std::size_t> root_;
  std::optional<std::size_t> max_leaf_;
  std::vector<Node> nodes_;
  std::vector<std::size_t> insert_path_;
  std::vector<std::size_t> search_stack_;
  DrawOrder min_order_ = 0;
};

}  // namespace zeph::bounds_tree
