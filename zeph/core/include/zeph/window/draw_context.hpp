#pragma once

// What a window keeps on stacks while it draws a frame's elements: the ids
// of the elements being drawn, the element offsets, the rem sizes, the
// fragment list of the inline layout and the two direction bytes. Every push
// is undone when its scope ends, also when a draw unwinds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "zeph/geometry.hpp"
#include "zeph/scene/records.hpp"
#include "zeph/style/text_style.hpp"
#include "zeph/window/element_id.hpp"
#include "zeph_scheduler/small_vec.hpp"

namespace zeph::window {

// Rectangles of an element's inline fragments, shared with the layout
// engine that recorded them.
using FragmentList = std::shared_ptr<const std::vector<geometry::Bounds<float>>>;

using DispatchNodeId = std::size_t;

// An image cache given to a subtree: the cache entity, which image elements
// without a cache of their own load through, and the kind of cache it is.
struct ImageCacheEntry {
  app::entity_map::AnyEntity cache;
  TypeIdentity kind;
};

struct DrawContext {
  SmallVec<ElementId, 32> element_id_stack;  // innermost last
  std::vector<geometry::Point<float>> element_offset_stack;
  SmallVec<float, 8> rem_size_stack;
  std::vector<style::TextStyleRefinement> text_style_stack;
  std::vector<ImageCacheEntry> image_cache_stack;
  std::vector<scene::ContentMask> content_mask_stack;
  FragmentList fragments;  // none: no inline layout places the element
  std::uint8_t layout_direction = 0;
  std::uint8_t unicode_bidi = 0;
  std::vector<app::entity_map::EntityId> rendered_view_stack;  // the views being rendered, innermost last
};

}  // namespace zeph::window
