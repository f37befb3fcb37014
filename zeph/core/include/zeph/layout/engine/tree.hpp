#pragma once

// The node table and the entry point of the layout computation. Nodes are
// addressed by 64-bit ids: the low half is the slot index, the high half the
// slot's generation, odd while the slot holds a node. Clearing advances every
// generation, so an id kept across a clear is stale; using one is fatal.
//
// The engine works in device pixels and never rounds; callers snap.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "zeph/function_ref.hpp"
#include "zeph/layout/engine/style.hpp"

namespace zeph::layout::engine {

struct NodeId {
  std::uint64_t value = 0;
  constexpr std::uint32_t slot() const { return static_cast<std::uint32_t>(value); }
  constexpr std::uint32_t generation() const { return static_cast<std::uint32_t>(value >> 32); }
  friend bool operator==(const NodeId&, const NodeId&) = default;
};

// What a measured leaf carries for its measure callback. The engine owns it
// and hands it back untouched.
class NodeContext {
 public:
  virtual ~NodeContext() = default;
};

// Sizes a leaf: the known border-box-less (content) width and height, each
// optional, and the content space offered; returns the content size.
using MeasureFunction = FunctionRef<Size<float>(Size<std::optional<float>> known, Size<AvailableSpace> space,
                                                NodeId node, NodeContext* context, const Style& style)>;

struct Layout {
  Point location;  // relative to the parent's border-box origin
  Size<float> size;
  friend bool operator==(const Layout&, const Layout&) = default;
};

enum class RunMode : std::uint8_t { PerformLayout, ComputeSize };
enum class SizingMode : std::uint8_t { InherentSize, ContentSize };

struct CacheKey {
  Size<std::optional<float>> known;
  Size<AvailableSpace> space;
  RunMode run_mode = RunMode::PerformLayout;
  SizingMode sizing_mode = SizingMode::InherentSize;
  friend bool operator==(const CacheKey&, const CacheKey&) = default;
};

// Margins meeting at one edge that collapse into one: the largest positive
// one plus the most negative one.
struct CollapsibleMargins {
  float positive = 0;
  float negative = 0;
  static CollapsibleMargins of(float margin) {
    return margin >= 0 ? CollapsibleMargins{margin, 0} : CollapsibleMargins{0, margin};
  }
  CollapsibleMargins with(CollapsibleMargins other) const {
    return {positive > other.positive ? positive : other.positive, negative < other.negative ? negative : other.negative};
  }
  float resolve() const { return positive + negative; }
  friend bool operator==(const CollapsibleMargins&, const CollapsibleMargins&) = default;
};

// What sizing a box reports to its container: its border-box size and the
// margins that collapse through its top and bottom edges from inside it.
struct LayoutOutput {
  Size<float> size;
  CollapsibleMargins top_margin;
  CollapsibleMargins bottom_margin;
  bool margins_collapse_through = false;
};

// Counts what a computation asks of the compute entry: every visit, and the
// visits the per-node cache could not answer (listed in order when `missed`
// is given). For tests and benchmarks that check incrementality.
struct ComputeProbe {
  std::uint64_t visits = 0;
  std::uint64_t misses = 0;
  std::vector<NodeId>* missed = nullptr;
};

class LayoutTree {
 public:
  // `capacity` bounds the number of slots; reaching it is fatal.
  explicit LayoutTree(std::uint32_t capacity = 0xFFFF'FFFEu);
  ~LayoutTree();
  LayoutTree(LayoutTree&&) noexcept;
  LayoutTree& operator=(LayoutTree&&) noexcept;

  NodeId new_leaf(const Style& style);
  NodeId new_leaf_with_context(const Style& style, std::unique_ptr<NodeContext> context);
  NodeId new_with_children(const Style& style, std::span<const NodeId> children);

  std::span<const NodeId> children(NodeId node) const;
  std::optional<NodeId> parent(NodeId node) const;
  const Style& style(NodeId node) const;
  NodeContext* context(NodeId node) const;
  // Replaces the style and marks the node and its ancestors for recomputation.
  void set_style(NodeId node, const Style& style);
  // Marks the node and its ancestors, stopping at the first that is already
  // marked (its own ancestors are marked too).
  void mark_dirty(NodeId node);
  bool is_dirty(NodeId node) const;
  bool contains(NodeId node) const;
  std::size_t size() const { return live_; }

  void compute_layout(NodeId root, Size<AvailableSpace> space, MeasureFunction measure);
  const Layout& layout(NodeId node) const;

  void clear();

  // Counts into `probe` until replaced; null stops counting.
  void set_compute_probe(ComputeProbe* probe) { probe_ = probe; }

  struct Node;

 private:
  friend struct Computation;
  Node& node(NodeId id);
  const Node& node(NodeId id) const;
  NodeId insert(const Style& style, std::unique_ptr<NodeContext> context);

  std::vector<Node> nodes_;
  std::vector<std::uint32_t> free_slots_;
  std::uint32_t capacity_;
  std::size_t live_ = 0;
  ComputeProbe* probe_ = nullptr;
};

struct LayoutTree::Node {
  std::uint32_t generation = 0;  // odd while occupied
  Style style;
  std::vector<NodeId> children;
  std::optional<NodeId> parent;
  std::unique_ptr<NodeContext> context;
  Layout layout;
  bool dirty = true;
  // The last performed layout, and a few sizings asked for during intrinsic
  // passes; each keyed by what the box was given.
  std::optional<std::pair<CacheKey, LayoutOutput>> final_entry;
  Size<std::optional<float>> final_parent;
  std::array<std::optional<std::pair<CacheKey, LayoutOutput>>, 8> measure_entries;
  std::array<Size<std::optional<float>>, 8> measure_parents{};
  std::uint8_t next_measure_entry = 0;
};

}  // namespace zeph::layout::engine
