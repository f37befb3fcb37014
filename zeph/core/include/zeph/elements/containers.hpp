#pragma once

// The framework's plain container kinds beside the div: an image-cache scope
// that gives its subtree an image cache, an anchored overlay whose children
// are placed against an anchor and kept inside the window, and the empty
// element, which takes no room and paints nothing.

#include <optional>
#include <utility>
#include <variant>

#include "zeph/element.hpp"
#include "zeph/elements/builder.hpp"
#include "zeph/window/anchored.hpp"
#include "zeph/window/draw_context.hpp"
#include "zeph_scheduler/small_vec.hpp"

namespace zeph::elements::image_cache {

// Lays out, prepaints and paints its children with `cache` on the window's
// image-cache stack; without one it is a plain container.
struct ImageCacheElement {
  using RequestLayoutState = std::monostate;
  using PrepaintState = std::monostate;

  std::optional<window::ImageCacheEntry> cache;
  SmallVec<element::AnyElement, 2> children;

  template <builder::IntoElement C>
  ImageCacheElement child(C&& value) && {
    builder::attach_child(children, std::forward<C>(value));
    return std::move(*this);
  }

  std::optional<window::ElementId> id() const { return std::nullopt; }
  std::pair<element::LayoutId, RequestLayoutState> request_layout(const window::GlobalElementId* id,
                                                                  window::Window& window, app::App& app);
  PrepaintState prepaint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
                         window::Window& window, app::App& app);
  void paint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
             PrepaintState& prepaint_state, window::Window& window, app::App& app);
};

}  // namespace zeph::elements::image_cache

namespace zeph::elements::anchored {

// Children placed with one corner on the anchor (the element's own origin
// without one), flipped or clamped to stay inside the window. The element
// itself is absolutely positioned and takes no room in its parent's flow.
struct Anchored {
  struct RequestLayoutState {
    SmallVec<element::LayoutId, 2> child_layout_ids;
  };
  using PrepaintState = std::monostate;

  window::AnchoredPlacement placement;
  SmallVec<element::AnyElement, 2> children;

  template <builder::IntoElement C>
  Anchored child(C&& value) && {
    builder::attach_child(children, std::forward<C>(value));
    return std::move(*this);
  }

  std::optional<window::ElementId> id() const { return std::nullopt; }
  std::pair<element::LayoutId, RequestLayoutState> request_layout(const window::GlobalElementId* id,
                                                                  window::Window& window, app::App& app);
  PrepaintState prepaint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
                         window::Window& window, app::App& app);
  void paint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
             PrepaintState& prepaint_state, window::Window& window, app::App& app);
};

}  // namespace zeph::elements::anchored

namespace zeph::element {

// A node of display none: no room, no paint.
struct Empty {
  using RequestLayoutState = std::monostate;
  using PrepaintState = std::monostate;

  std::optional<window::ElementId> id() const { return std::nullopt; }
  std::pair<LayoutId, RequestLayoutState> request_layout(const window::GlobalElementId* id, window::Window& window,
                                                         app::App& app);
  PrepaintState prepaint(const window::GlobalElementId*, Bounds, RequestLayoutState&, window::Window&, app::App&) {
    return {};
  }
  void paint(const window::GlobalElementId*, Bounds, RequestLayoutState&, PrepaintState&, window::Window&,
             app::App&) {}
};

}  // namespace zeph::element

extern template class zeph::element::PhasedElement<zeph::elements::image_cache::ImageCacheElement>;
extern template class zeph::element::PhasedElement<zeph::elements::anchored::Anchored>;
extern template class zeph::element::PhasedElement<zeph::element::Empty>;
