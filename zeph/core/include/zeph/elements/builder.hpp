#pragma once

// What can become a child element, and the one step that attaches it: an
// element that is already placed, an element value (placed in the frame's
// arena), or a component value (wrapped in its component element, plain and
// anonymous, and rendered when it is laid out).

#include <concepts>
#include <type_traits>
#include <utility>

#include "zeph/element.hpp"
#include "zeph/view/component_element.hpp"

namespace zeph::elements::builder {

template <class T>
concept IntoElement = std::same_as<std::remove_cvref_t<T>, element::AnyElement> ||
                      element::Element<std::remove_cvref_t<T>> || view::Component<std::remove_cvref_t<T>>;

// The child as an element placed in the frame's arena.
template <IntoElement T>
element::AnyElement into_element(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::same_as<V, element::AnyElement>) {
    return std::forward<T>(value);
  } else if constexpr (element::Element<V>) {
    return element::AnyElement::make(V(std::forward<T>(value)));
  } else {
    return element::AnyElement::make(view::ComponentElement<V>(V(std::forward<T>(value))));
  }
}

// Appends the child at the end of `children`. An element whose arena was
// cleared stops the program before anything is attached.
template <class List, IntoElement T>
void attach_child(List& children, T&& value) {
  element::AnyElement placed = into_element(std::forward<T>(value));
  (void)placed.record().get();
  children.push_back(std::move(placed));
}

}  // namespace zeph::elements::builder
