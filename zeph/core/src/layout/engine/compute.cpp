#include <algorithm>

#include "layout/engine/computation.hpp"
#include "foundation/panic.hpp"

namespace zeph::layout::engine {

namespace {

bool same_key(const CacheKey& a, const CacheKey& b, const OptionalSize& a_parent, const OptionalSize& b_parent) {
  return a == b && a_parent == b_parent;
}

}  // namespace

void LayoutTree::compute_layout(NodeId root, Size<AvailableSpace> space, MeasureFunction measure) {
  Computation computation{*this, measure};
  computation.compute_root(root, space);
}

void Computation::hide_subtree(NodeId id) {
  LayoutTree::Node& hidden = node(id);
  hidden.layout = {};
  hidden.dirty = false;
  hidden.final_entry.reset();
  for (NodeId child : hidden.children) hide_subtree(child);
}

LayoutOutput Computation::compute_child(NodeId id, const LayoutInputs& inputs) {
  LayoutTree::Node& current = node(id);
  ComputeProbe* const probe = tree.probe_;
  if (probe != nullptr) ++probe->visits;
  CacheKey key{inputs.known, inputs.space, inputs.run_mode, inputs.sizing_mode};
  // The containing block joins the key: percentages depend on it.
  if (current.final_entry && current.final_entry->first.known == key.known &&
      current.final_entry->first.space == key.space && current.final_entry->first.sizing_mode == key.sizing_mode &&
      current.final_parent == inputs.parent_size) {
    // A performed layout answers a sizing question with the same inputs, and
    // a repeated layout leaves the subtree as it is.
    return current.final_entry->second;
  }
  if (inputs.run_mode == RunMode::ComputeSize) {
    for (std::size_t i = 0; i < current.measure_entries.size(); ++i) {
      const auto& entry = current.measure_entries[i];
      if (entry && same_key(entry->first, key, current.measure_parents[i], inputs.parent_size)) return entry->second;
    }
  }

  if (probe != nullptr) {
    ++probe->misses;
    if (probe->missed != nullptr) probe->missed->push_back(id);
  }
  LayoutOutput output;
  const Style& style = current.style;
  if (style.display == Display::None) {
    hide_subtree(id);
    return output;
  }
  if (current.children.empty()) {
    output = compute_leaf(id, inputs);
  } else if (style.display == Display::Block) {
    output = compute_block(id, inputs);
  } else if (style.display == Display::Flex) {
    output = compute_flex(id, inputs);
  } else {
    output = compute_grid(id, inputs);
  }

  LayoutTree::Node& done = node(id);  // the node table does not move during a computation, but stay plain
  done.dirty = false;
  if (inputs.run_mode == RunMode::PerformLayout) {
    done.layout.size = output.size;
    done.final_entry = std::pair{key, output};
    done.final_parent = inputs.parent_size;
  } else {
    const std::uint8_t slot = done.next_measure_entry;
    done.measure_entries[slot] = std::pair{key, output};
    done.measure_parents[slot] = inputs.parent_size;
    done.next_measure_entry = static_cast<std::uint8_t>((slot + 1) % done.measure_entries.size());
  }
  return output;
}

void Computation::compute_root(NodeId root, Size<AvailableSpace> space) {
  const Style& style = node(root).style;
  OptionalSize parent{space.width.is_definite() ? std::optional<float>(space.width.value) : std::nullopt,
                      space.height.is_definite() ? std::optional<float>(space.height.value) : std::nullopt};
  ResolvedBox box = resolve_box(style, parent);
  const float margin_left = box.margin.left.value_or(0);
  const float margin_top = box.margin.top.value_or(0);
  OptionalSize known = box.size;
  // A root block fills the width it is offered, as the first box of a page does.
  if (!known.width && space.width.is_definite() && style.display != Display::None &&
      style.position != Position::Absolute) {
    known.width = box.clamp_width(space.width.value - margin_left - box.margin.right.value_or(0));
    known = {known.width, box.clamp_height(apply_aspect_ratio(known, style.aspect_ratio).height)};
    if (box.size.height) known.height = box.size.height;
  }
  compute_child(root, LayoutInputs{known, parent, space, RunMode::PerformLayout, SizingMode::InherentSize, false});
  node(root).layout.location = {margin_left, margin_top};
}

}  // namespace zeph::layout::engine
