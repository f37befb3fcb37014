#pragma once

// The steps of `PhasedElement<E>`. Included only by the files that
// instantiate the machine for their element types.

#include <utility>

#include "zeph/element.hpp"
#include "zeph/element/draw_steps.hpp"

namespace zeph::element {

namespace detail {

// Opens the element's accessibility node when its type has one, and closes
// it when the scope ends.
template <class E>
class AccessibilityScope {
 public:
  AccessibilityScope(E& element, const GlobalElementId* id, Bounds bounds, window::Window& window)
      : element_(element), id_(id), window_(window) {
    if constexpr (OpensAccessibilityNode<E>) opened_ = element_.open_accessibility_node(id_, bounds, window_);
  }
  ~AccessibilityScope() {
    if constexpr (OpensAccessibilityNode<E>) {
      if (opened_) element_.close_accessibility_node(id_, window_);
    }
  }
  AccessibilityScope(const AccessibilityScope&) = delete;
  AccessibilityScope& operator=(const AccessibilityScope&) = delete;

 private:
  E& element_;
  const GlobalElementId* id_;
  window::Window& window_;
  bool opened_ = false;
};

inline const GlobalElementId* id_or_null(const GlobalElementId& id) { return id.size() != 0 ? &id : nullptr; }

}  // namespace detail

template <Element E>
LayoutId PhasedElement<E>::request_layout(window::Window& window, app::App& app) {
  // The phase is taken out while the step runs: a failure leaves it Fresh.
  Phase taken = std::exchange(phase_, Fresh{});
  if (!std::holds_alternative<Fresh>(taken)) detail::fatal_phase("must call request_layout only once");
  const std::optional<window::ElementId> id = element_.id();
  GlobalElementId global_id;
  std::pair<LayoutId, RequestLayoutState> requested = [&] {
    detail::ElementIdScope scope(window, id ? &*id : nullptr);
    global_id = scope.make_path();
    return element_.request_layout(detail::id_or_null(global_id), window, app);
  }();
  phase_ = LayoutRequested{requested.first, std::move(global_id), std::move(requested.second)};
  return requested.first;
}

template <Element E>
geometry::Size<float> PhasedElement<E>::measure(AvailableSize space, window::Window& window, app::App& app) {
  if (std::holds_alternative<Fresh>(phase_)) request_layout(window, app);
  Phase taken = std::exchange(phase_, Fresh{});
  if (auto* requested = std::get_if<LayoutRequested>(&taken)) {
    geometry::Size<float> size = detail::measure_node(window, app, requested->node, space, true);
    phase_ = LayoutComputed{requested->node, std::move(requested->global_id), std::move(requested->state), space};
    return size;
  }
  if (auto* computed = std::get_if<LayoutComputed>(&taken)) {
    const bool changed = !same_available_space(computed->space, space);
    geometry::Size<float> size = detail::measure_node(window, app, computed->node, space, changed);
    computed->space = space;
    phase_ = std::move(*computed);
    return size;
  }
  detail::fatal_phase("cannot measure after painting");
}

template <Element E>
void PhasedElement<E>::prepaint(window::Window& window, app::App& app) {
  Phase taken = std::exchange(phase_, Fresh{});
  LayoutId node;
  GlobalElementId global_id;
  RequestLayoutState* state = nullptr;
  if (auto* requested = std::get_if<LayoutRequested>(&taken)) {
    node = requested->node;
    global_id = std::move(requested->global_id);
    state = &requested->state;
  } else if (auto* computed = std::get_if<LayoutComputed>(&taken)) {
    node = computed->node;
    global_id = std::move(computed->global_id);
    state = &computed->state;
  } else {
    detail::fatal_phase("must call request_layout before prepaint");
  }
  const GlobalElementId* id = detail::id_or_null(global_id);
  detail::ElementIdScope id_scope(window, id ? &id->back() : nullptr);
  const Bounds bounds = window.layout_bounds(node);
  window::DispatchNodeId dispatch_node = 0;
  window::FragmentList fragments;
  std::optional<PrepaintState> prepaint_state;
  {
    detail::AccessibilityScope<E> accessibility(element_, id, bounds, window);
    fragments = window.inline_fragments(node);
    detail::PrepaintScope scope(window, node, fragments);
    dispatch_node = scope.dispatch_node();
    prepaint_state.emplace(element_.prepaint(id, bounds, *state, window, app));
  }
  phase_ = Prepainted{dispatch_node,     std::move(global_id),       bounds, std::move(*state),
                      std::move(*prepaint_state), std::move(fragments)};
}

template <Element E>
void PhasedElement<E>::paint(window::Window& window, app::App& app) {
  Phase taken = std::exchange(phase_, Fresh{});
  auto* prepainted = std::get_if<Prepainted>(&taken);
  if (!prepainted) detail::fatal_phase("must call prepaint before paint");
  const GlobalElementId* id = detail::id_or_null(prepainted->global_id);
  {
    detail::ElementIdScope id_scope(window, id ? &id->back() : nullptr);
    detail::PaintScope scope(window, prepainted->dispatch_node, prepainted->fragments);
    element_.paint(id, prepainted->bounds, prepainted->state, prepainted->prepaint_state, window, app);
  }
  phase_ = Painted{};
}

}  // namespace zeph::element
