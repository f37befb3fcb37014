// Absolute bounds from the engine's parent-relative results: origins add up
// unrounded, then both edges snap, so boxes that touch keep touching.

#include "foundation/panic.hpp"
#include "zeph/layout/layout_engine.hpp"
#include "zeph/layout/snap.hpp"

namespace zeph::layout {

Bounds LayoutEngine::layout_bounds(LayoutId id, float scale_factor) {
  if (auto cached = absolute_bounds_.find(id); cached != absolute_bounds_.end()) return cached->second;
  const engine::Layout& layout = tree_.layout(id);
  engine::Point origin = layout.location;
  if (const std::optional<LayoutId> parent = tree_.parent(id)) {
    (void)layout_bounds(*parent, scale_factor);
    auto parent_origin = absolute_origins_.find(*parent);
    if (parent_origin == absolute_origins_.end()) foundation::fatal("parent absolute outer origin should be cached");
    origin.x += parent_origin->second.x;
    origin.y += parent_origin->second.y;
  }
  absolute_origins_[id] = origin;
  const float left = snap_device_pixels(origin.x);
  const float top = snap_device_pixels(origin.y);
  const float right = snap_device_pixels(origin.x + layout.size.width);
  const float bottom = snap_device_pixels(origin.y + layout.size.height);
  const Bounds bounds{left / scale_factor, top / scale_factor, (right - left) / scale_factor,
                      (bottom - top) / scale_factor};
  absolute_bounds_[id] = bounds;
  return bounds;
}

Bounds LayoutEngine::layout_bounds_in_parent(LayoutId id, float scale_factor) {
  const std::optional<LayoutId> parent = tree_.parent(id);
  if (!parent || fragments_.contains(id)) return layout_bounds(id, scale_factor);
  const Bounds parent_bounds = layout_bounds(*parent, scale_factor);
  const engine::Layout& layout = tree_.layout(id);
  return {snap_device_pixels(layout.location.x) / scale_factor + parent_bounds.origin.x,
          snap_device_pixels(layout.location.y) / scale_factor + parent_bounds.origin.y,
          snap_device_pixels(layout.size.width) / scale_factor, snap_device_pixels(layout.size.height) / scale_factor};
}

void LayoutEngine::place(LayoutId id, Bounds bounds, float scale_factor,
                         std::optional<std::vector<Bounds>> fragments) {
  invalidate_subtree(id);
  absolute_bounds_[id] = bounds;
  absolute_origins_[id] = {bounds.origin.x * scale_factor, bounds.origin.y * scale_factor};
  if (fragments) fragments_[id] = std::make_shared<const std::vector<Bounds>>(std::move(*fragments));
}

}  // namespace zeph::layout
