#include "zeph/layout/engine/tree.hpp"

#include <string>

#include "foundation/panic.hpp"

namespace zeph::layout::engine {

namespace {

[[noreturn]] void stale_id(NodeId id) {
  foundation::fatal("layout node " + std::to_string(id.slot()) + " (generation " + std::to_string(id.generation()) +
                    ") does not exist: the id is stale or from another tree");
}

}  // namespace

LayoutTree::LayoutTree(std::uint32_t capacity) : capacity_(capacity) {}
LayoutTree::~LayoutTree() = default;
LayoutTree::LayoutTree(LayoutTree&&) noexcept = default;
LayoutTree& LayoutTree::operator=(LayoutTree&&) noexcept = default;

LayoutTree::Node& LayoutTree::node(NodeId id) {
  return const_cast<Node&>(static_cast<const LayoutTree&>(*this).node(id));
}

const LayoutTree::Node& LayoutTree::node(NodeId id) const {
  if (id.slot() >= nodes_.size()) stale_id(id);
  const Node& found = nodes_[id.slot()];
  if (found.generation != id.generation() || (found.generation & 1u) == 0) stale_id(id);
  return found;
}

bool LayoutTree::contains(NodeId id) const {
  if (id.slot() >= nodes_.size()) return false;
  const Node& found = nodes_[id.slot()];
  return found.generation == id.generation() && (found.generation & 1u) == 1;
}

NodeId LayoutTree::insert(const Style& style, std::unique_ptr<NodeContext> context) {
  std::uint32_t slot;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    if (nodes_.size() >= capacity_) foundation::fatal("layout node table is full");
    slot = static_cast<std::uint32_t>(nodes_.size());
    nodes_.emplace_back();
  }
  Node& fresh = nodes_[slot];
  fresh.generation += 1;  // even (free) to odd (occupied)
  fresh.style = style;
  fresh.children.clear();
  fresh.parent.reset();
  fresh.context = std::move(context);
  fresh.layout = {};
  fresh.dirty = true;
  fresh.final_entry.reset();
  fresh.measure_entries = {};
  fresh.next_measure_entry = 0;
  ++live_;
  return NodeId{(static_cast<std::uint64_t>(fresh.generation) << 32) | slot};
}

NodeId LayoutTree::new_leaf(const Style& style) { return insert(style, nullptr); }

NodeId LayoutTree::new_leaf_with_context(const Style& style, std::unique_ptr<NodeContext> context) {
  return insert(style, std::move(context));
}

NodeId LayoutTree::new_with_children(const Style& style, std::span<const NodeId> children) {
  for (NodeId child : children) (void)node(child);  // a stale child is fatal before anything changes
  NodeId id = insert(style, nullptr);
  Node& parent = nodes_[id.slot()];
  parent.children.assign(children.begin(), children.end());
  for (NodeId child : children) nodes_[child.slot()].parent = id;
  return id;
}

std::span<const NodeId> LayoutTree::children(NodeId id) const { return node(id).children; }
std::optional<NodeId> LayoutTree::parent(NodeId id) const { return node(id).parent; }
const Style& LayoutTree::style(NodeId id) const { return node(id).style; }
NodeContext* LayoutTree::context(NodeId id) const { return node(id).context.get(); }
const Layout& LayoutTree::layout(NodeId id) const { return node(id).layout; }
bool LayoutTree::is_dirty(NodeId id) const { return node(id).dirty; }

void LayoutTree::set_style(NodeId id, const Style& style) {
  node(id).style = style;
  mark_dirty(id);
}

void LayoutTree::mark_dirty(NodeId id) {
  Node* current = &node(id);
  // The node itself always loses its cache; ancestors only until one is
  // already dirty, since a dirty node's ancestors are dirty as well.
  current->final_entry.reset();
  current->measure_entries = {};
  bool was_dirty = current->dirty;
  current->dirty = true;
  while (!was_dirty && current->parent) {
    current = &nodes_[current->parent->slot()];
    was_dirty = current->dirty;
    current->dirty = true;
    current->final_entry.reset();
    current->measure_entries = {};
  }
}

void LayoutTree::clear() {
  for (std::uint32_t slot = 0; slot < nodes_.size(); ++slot) {
    Node& gone = nodes_[slot];
    if ((gone.generation & 1u) == 0) continue;
    gone.generation += 1;  // odd to even: every id of the slot is stale now
    gone.children = {};
    gone.context.reset();
    gone.parent.reset();
    free_slots_.push_back(slot);
  }
  live_ = 0;
}

}  // namespace zeph::layout::engine
