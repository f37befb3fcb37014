#pragma once

// Hit regions and the geometry that reads them: whether one region holds a
// point, which regions of a frame lie under the pointer (front first) and
// how many of them count as hovered, and the overlap of two content masks.
// Floats compare in their total order throughout, so -0 lies left of +0 and
// a NaN never makes a test answer "inside" by accident.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "zeph/geometry.hpp"
#include "zeph/scene/records.hpp"
#include "zeph/shared_string.hpp"
#include "zeph_scheduler/small_vec.hpp"

namespace zeph::window {

using HitRegionId = std::uint64_t;
class Window;

// Origin edges inside, far edges outside, in the floats' total order.
[[nodiscard]] bool bounds_contain(const geometry::Bounds<float>& bounds, geometry::Point<float> point);

// A rectangle an element registered during prepaint for pointer input.
struct HitRegion {
  HitRegionId id = 0;
  geometry::Bounds<float> bounds;
  // The content mask in force when the region was registered.
  scene::ContentMask content_mask;
  // 0 normal, 1 opaque (regions behind it are not hit), other values:
  // regions behind it are hit but no longer hovered.
  std::uint8_t behavior = 0;
  // The element's inline fragments; when present they replace the bounds.
  std::shared_ptr<const std::vector<geometry::Bounds<float>>> fragments;
  // Names other parts attach to the region (window controls, say).
  std::vector<SharedString> attached;

  [[nodiscard]] bool contains(geometry::Point<float> point) const;
  // Whether element listeners treat the region as under the pointer: the
  // captured region always is; after keyboard input no other region is;
  // otherwise it must be among the hovered part of the window's hit test.
  [[nodiscard]] bool is_hovered(const Window& window) const;
  // Whether the region is anywhere under the pointer, hovered or not.
  [[nodiscard]] bool is_hit(const Window& window) const;
};

// Hashes region ids with a key chosen at random once per process, so that
// the map's layout does not follow ids an outsider can predict.
struct HitRegionIdHash {
  std::size_t operator()(HitRegionId id) const noexcept;
};

// What a hit test keeps of each region of the frame.
struct HitRegionEntry {
  std::vector<SharedString> attached;
  // 0 for the region registered last.
  std::size_t rank = 0;
  friend bool operator==(const HitRegionEntry&, const HitRegionEntry&) = default;
};

// The result of one hit test.
struct HoverHitTest {
  // The regions holding the point, front (last registered) first.
  SmallVec<HitRegionId, 8> hit_ids;
  // How many of the first hit ids count as hovered.
  std::size_t hover_count = 0;
  // Every region of the frame.
  std::unordered_map<HitRegionId, HitRegionEntry, HitRegionIdHash> regions;

  [[nodiscard]] std::span<const HitRegionId> hovered_ids() const;
  [[nodiscard]] bool is_hovered(HitRegionId id) const;
  [[nodiscard]] bool is_hit(HitRegionId id) const;
  friend bool operator==(const HoverHitTest&, const HoverHitTest&) = default;
};

// The hit test of a frame's regions (in registration order) at `point`.
[[nodiscard]] HoverHitTest hit_test(std::span<const HitRegion> regions, geometry::Point<float> point);

// The overlap of two content masks: the inner edge on each side, with that
// edge's fade; where the edges coincide, the larger fade.
[[nodiscard]] scene::ContentMask intersect_content_masks(const scene::ContentMask& a, const scene::ContentMask& b);

}  // namespace zeph::window
