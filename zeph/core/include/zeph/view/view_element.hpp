#pragma once

// A view drawn as an element: while it lays out, prepaints and paints, it
// is the view being rendered; it renders its element tree when it requests
// layout and names itself on its dispatch node. View caching (reusing an
// unchanged view's output of the shown frame) comes with the views.

#include <optional>
#include <utility>

#include "zeph/element.hpp"

namespace zeph::view {

struct ViewElement {
  struct RequestLayoutState {
    std::optional<element::AnyElement> child;
  };
  struct PrepaintState {};

  AnyView view;

  std::optional<window::ElementId> id() const { return window::ElementId::view(view.entity.entity_id()); }
  std::pair<element::LayoutId, RequestLayoutState> request_layout(const window::GlobalElementId* id,
                                                                  window::Window& window, app::App& app);
  PrepaintState prepaint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
                         window::Window& window, app::App& app);
  void paint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
             PrepaintState& prepaint_state, window::Window& window, app::App& app);
};

}  // namespace zeph::view

extern template class zeph::element::PhasedElement<zeph::view::ViewElement>;
