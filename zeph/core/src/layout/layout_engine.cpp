#include "zeph/layout/layout_engine.hpp"

#include <cmath>

#include "foundation/panic.hpp"
#include "zeph/layout/snap.hpp"
#include "zeph/style/engine_style.hpp"
#include "zeph/style/style.hpp"

namespace zeph::layout {

DirectionCell::DirectionCell(std::uint8_t value) { shared_->value = value; }
DirectionCell::DirectionCell(const DirectionCell& other) : shared_(other.shared_) { ++shared_->count; }
DirectionCell& DirectionCell::operator=(const DirectionCell& other) {
  if (shared_ != other.shared_) {
    release();
    shared_ = other.shared_;
    ++shared_->count;
  }
  return *this;
}
DirectionCell::~DirectionCell() { release(); }
void DirectionCell::release() {
  if (--shared_->count == 0) delete shared_;
}

// The engine's context of a measured leaf: the measure function and the
// leaf's bidi mode, which the window shows while the function runs.
struct LayoutEngine::MeasuredLeaf : engine::NodeContext {
  MeasureFunction measure;
  std::uint8_t unicode_bidi = 0;
};

LayoutEngine::LayoutEngine() = default;
LayoutEngine::~LayoutEngine() = default;
LayoutEngine::LayoutEngine(LayoutEngine&&) noexcept = default;
LayoutEngine& LayoutEngine::operator=(LayoutEngine&&) noexcept = default;

std::uint8_t bidi_mode_of(const style::Style& style) {
  if (style.unicode_bidi) return static_cast<std::uint8_t>(*style.unicode_bidi);
  return style.direction != style::Direction::Inherit ? static_cast<std::uint8_t>(style::UnicodeBidi::Isolate) : 0;
}

LayoutId LayoutEngine::request_layout(const style::Style& style, float rem_size, float scale_factor,
                                      std::span<const LayoutId> children) {
  const engine::Style converted = style::to_engine_style(style, rem_size, scale_factor);
  const LayoutId id = children.empty() ? tree_.new_leaf(converted) : tree_.new_with_children(converted, children);
  record_node(id, style);
  return id;
}

LayoutId LayoutEngine::request_measured_layout(const style::Style& style, float rem_size, float scale_factor,
                                               MeasureFunction measure) {
  auto leaf = std::make_unique<MeasuredLeaf>();
  leaf->measure = std::move(measure);
  leaf->unicode_bidi = bidi_mode_of(style);
  const LayoutId id = tree_.new_leaf_with_context(style::to_engine_style(style, rem_size, scale_factor), std::move(leaf));
  record_node(id, style);
  return id;
}

void LayoutEngine::record_node(LayoutId id, const style::Style& style) {
  if (style.inline_box_align != 0) inline_box_alignment_[id] = style.inline_box_align;
  node_kinds_[id] = NodeKind{static_cast<std::uint8_t>(style.display), style.position == style::Position::Absolute};
  LayoutNodeRecord record;
  record.dir = static_cast<std::uint8_t>(style.direction);
  record.unicode_bidi = bidi_mode_of(style);
  node_records_.insert_or_assign(id, std::move(record));
}

const LayoutNodeRecord* LayoutEngine::record(LayoutId id) const {
  auto found = node_records_.find(id);
  return found == node_records_.end() ? nullptr : &found->second;
}

void LayoutEngine::compute_layout(LayoutId root, engine::Size<AvailableSpace> space, std::uint8_t inherited_direction,
                                  MeasureHost& host, float scale_factor) {
  LayoutIdMap<bool> visited;
  std::vector<LayoutId> changed;
  propagate_direction(root, inherited_direction, visited, changed);

  // A nested root laid out earlier in this frame whose direction changed is
  // laid out again with the space it had.
  for (LayoutId node : changed) {
    if (node == root) continue;
    auto earlier = root_spaces_.find(node);
    if (earlier == root_spaces_.end()) continue;
    const engine::Size<AvailableSpace> earlier_space = earlier->second;
    invalidate_subtree(node);
    run_engine(node, earlier_space, host, scale_factor);
  }

  auto [entry, inserted] = root_spaces_.insert_or_assign(root, space);
  if (!inserted) invalidate_subtree(root);
  run_engine(root, space, host, scale_factor);
}

void LayoutEngine::run_engine(LayoutId root, engine::Size<AvailableSpace> logical_space, MeasureHost& host,
                              float scale_factor) {
  auto to_device = [scale_factor](AvailableSpace space) {
    return space.is_definite() ? AvailableSpace::definite(space.value * scale_factor) : space;
  };
  auto measure = [&host, scale_factor](engine::Size<std::optional<float>> known, engine::Size<AvailableSpace> space,
                                       engine::NodeId, engine::NodeContext* context,
                                       const engine::Style& style) -> engine::Size<float> {
    auto* leaf = dynamic_cast<MeasuredLeaf*>(context);
    if (leaf == nullptr) return {0, 0};
    auto to_logical = [scale_factor](std::optional<float> v) -> std::optional<float> {
      if (!v) return std::nullopt;
      return *v / scale_factor;
    };
    auto space_to_logical = [scale_factor](AvailableSpace s) {
      return s.is_definite() ? AvailableSpace::definite(s.value / scale_factor) : s;
    };
    std::uint8_t& direction = host.layout_direction();
    std::uint8_t& bidi = host.unicode_bidi();
    const std::uint8_t saved_direction = direction;
    const std::uint8_t saved_bidi = bidi;
    direction = style.direction == engine::Direction::Rtl ? kRightToLeft : kLeftToRight;
    bidi = leaf->unicode_bidi;
    struct Restore {
      std::uint8_t& direction;
      std::uint8_t& bidi;
      std::uint8_t saved_direction;
      std::uint8_t saved_bidi;
      ~Restore() {
        direction = saved_direction;
        bidi = saved_bidi;
      }
    } restore{direction, bidi, saved_direction, saved_bidi};
    const engine::Size<float> size =
        leaf->measure({to_logical(known.width), to_logical(known.height)},
                      {space_to_logical(space.width), space_to_logical(space.height)}, host);
    // Whole device pixels, never less than nothing.
    auto to_device_size = [scale_factor](float v) {
      if (std::isnan(v) || v < 0) return 0.0f;
      return std::ceil(v * scale_factor);
    };
    return {to_device_size(size.width), to_device_size(size.height)};
  };
  ++engine_computations_;
  tree_.compute_layout(root, {to_device(logical_space.width), to_device(logical_space.height)}, measure);
}

void LayoutEngine::invalidate_subtree(LayoutId id) {
  (void)tree_.children(id);  // a stale id is fatal
  scratch_stack_.clear();
  scratch_stack_.push_back(id);
  while (!scratch_stack_.empty()) {
    const LayoutId node = scratch_stack_.back();
    scratch_stack_.pop_back();
    absolute_bounds_.erase(node);
    absolute_origins_.erase(node);
    for (LayoutId child : tree_.children(node)) scratch_stack_.push_back(child);
  }
  tree_.mark_dirty(id);
}

void LayoutEngine::fit_root_to_viewport(LayoutId id, float width, float height, float scale_factor) {
  engine::Style style = tree_.style(id);
  bool changed = false;
  if (style.size.width.is_auto()) {
    style.size.width = engine::Dimension::length(snap_device_pixels(width * scale_factor));
    changed = true;
  }
  if (style.size.height.is_auto()) {
    style.size.height = engine::Dimension::length(snap_device_pixels(height * scale_factor));
    changed = true;
  }
  if (changed) tree_.set_style(id, style);
}

void LayoutEngine::clear() {
  tree_.clear();
  scratch_stack_.clear();
  absolute_bounds_.clear();
  absolute_origins_.clear();
  root_spaces_.clear();
  inline_box_alignment_.clear();
  text_runs_.clear();
  fragments_.clear();
  node_kinds_.clear();
  node_records_.clear();
}

}  // namespace zeph::layout
