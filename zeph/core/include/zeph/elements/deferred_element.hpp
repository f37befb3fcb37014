#pragma once

// The deferred element: laid out like any child, but its child is drawn
// after the rest of the window, above everything drawn in the main tree
// (menus, popovers, select lists, overlays). At prepaint it hands the child
// to the window with the current element offset and its priority.

#include <cstdint>
#include <optional>

#include "zeph/element.hpp"
#include "zeph/scene/records.hpp"

namespace zeph::elements::deferred {

class DeferredElement {
 public:
  struct RequestLayoutState {};
  struct PrepaintState {};

  explicit DeferredElement(element::AnyElement child) : child_(std::move(child)) {}
  // Lower priorities draw first; without one the element draws one above
  // the deferred element being drawn (`next_priority`).
  DeferredElement&& with_priority(std::uint32_t priority) && {
    priority_ = priority;
    return std::move(*this);
  }
  // The child paints inside this mask (window coordinates).
  DeferredElement&& with_clip(scene::ContentMask clip) && {
    clip_ = clip;
    return std::move(*this);
  }

  std::optional<window::ElementId> id() const { return std::nullopt; }
  // The child's node: the element adds none of its own.
  std::pair<element::LayoutId, RequestLayoutState> request_layout(const window::GlobalElementId* id,
                                                                  window::Window& window, app::App& app);
  PrepaintState prepaint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
                         window::Window& window, app::App& app);
  // Nothing: the window's deferred pass paints the child.
  void paint(const window::GlobalElementId*, element::Bounds, RequestLayoutState&, PrepaintState&, window::Window&,
             app::App&) {}

  operator element::AnyElement() && { return element::AnyElement::make(std::move(*this)); }  // NOLINT

 private:
  std::optional<element::AnyElement> child_;
  std::optional<std::uint32_t> priority_;
  std::optional<scene::ContentMask> clip_;
};

inline DeferredElement deferred(element::AnyElement child) { return DeferredElement(std::move(child)); }

}  // namespace zeph::elements::deferred
