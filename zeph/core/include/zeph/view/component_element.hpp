#pragma once

// A component value drawn as an element. A component (a link, a button, an
// icon ...) renders itself once, consuming its value, into an element; the
// component element holds it until the frame needs that element. It goes the
// view element's ways: plain, rendering every frame, or, standing for a view
// and given a cache style, reusing its recorded output until something it read
// changes. A component without a view id draws under its type's full name.
//
// A component type `C` gives
//     SomeElement render(window::Window&, app::App&) &&;
// where `SomeElement` is an element type or an `element::AnyElement`. Its
// element's draw steps are instantiated once by the type's owner, in a
// compile-only file:
//     template class zeph::element::PhasedElement<zeph::view::ComponentElement<C>>;

#include <concepts>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "foundation/panic.hpp"
#include "zeph/element.hpp"
#include "zeph/style/style.hpp"
#include "zeph/view/view_element.hpp"
#include "zeph_scheduler/type_identity.hpp"

namespace zeph::view {

// What a component's render gives: an element value, placed in the frame's
// arena, or an element that is there already, used unchanged.
template <class R>
concept ComponentRenderResult = std::same_as<R, element::AnyElement> || element::Element<R>;

template <class C>
concept Component = std::move_constructible<C> && requires(C&& component, window::Window& window, app::App& app) {
  { std::move(component).render(window, app) } -> ComponentRenderResult;
};

// The element a render result stands for.
template <ComponentRenderResult R>
element::AnyElement into_any_element(R&& rendered) {
  if constexpr (std::same_as<std::remove_cvref_t<R>, element::AnyElement>) {
    return std::forward<R>(rendered);
  } else {
    return element::AnyElement::make(std::forward<R>(rendered));
  }
}

template <Component C>
struct ComponentElement {
  using RequestLayoutState = ViewLayoutState;
  using PrepaintState = std::optional<element::AnyElement>;  // none: prepaint reused the cache

  // Present with a view id: the element is cached.
  std::optional<style::StyleRefinement> cache_style;
  // Taken by the render: a component renders at most once.
  std::optional<C> component;
  // The view the component stands for; none for a plain component.
  std::optional<app::entity_map::EntityId> view_id;

  // What converting a component into an element gives: anonymous and plain.
  explicit ComponentElement(C value) { component.emplace(std::move(value)); }
  // A component standing for a view, laid out as one node of `style`.
  static ComponentElement cached(C value, app::entity_map::EntityId view, style::StyleRefinement style) {
    ComponentElement element(std::move(value));
    element.view_id = view;
    element.cache_style = std::move(style);
    return element;
  }

  // The name id a component without a view id draws under.
  static constexpr std::string_view anonymous_name() { return type_name<C>(); }

  std::optional<window::ElementId> id() const { return view_route_id(view_id); }
  std::pair<element::LayoutId, RequestLayoutState> request_layout(const window::GlobalElementId* id,
                                                                  window::Window& window, app::App& app) {
    auto render = [this](window::Window& w, app::App& a) { return take_and_render(w, a); };
    return request_view_layout(ViewRoute{cache_style, view_id, anonymous_name(), render}, id, window, app);
  }
  PrepaintState prepaint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
                         window::Window& window, app::App& app) {
    auto render = [this](window::Window& w, app::App& a) { return take_and_render(w, a); };
    return prepaint_view(ViewRoute{cache_style, view_id, anonymous_name(), render}, id, bounds, state, window, app);
  }
  void paint(const window::GlobalElementId* id, element::Bounds, RequestLayoutState&, PrepaintState& prepaint_state,
             window::Window& window, app::App& app) {
    auto render = [this](window::Window& w, app::App& a) { return take_and_render(w, a); };
    paint_view(ViewRoute{cache_style, view_id, anonymous_name(), render}, id, prepaint_state, window, app);
  }

 private:
  element::AnyElement take_and_render(window::Window& window, app::App& app) {
    if (!component) foundation::fatal("called `Option::unwrap()` on a `None` value");
    C taken = std::move(*component);
    component.reset();
    return into_any_element(std::move(taken).render(window, app));
  }
};

}  // namespace zeph::view

namespace zeph::element {

// Other parts of the framework name the component element this way.
template <class C>
using Component = view::ComponentElement<C>;

}  // namespace zeph::element
