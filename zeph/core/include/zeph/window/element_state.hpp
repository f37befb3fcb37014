#pragma once

// The accesses to per-element state. A state is lent to its closure out of
// both frames' maps, so a nested use of the same key finds nothing and its
// result is displaced when the outer use stores its own.

#include <optional>
#include <type_traits>
#include <utility>

#include "zeph/app.hpp"
#include "zeph/window.hpp"

namespace zeph::window {

namespace detail {

// Pops the id that an access pushed, also when its closure unwinds.
struct PushedElementId {
  Window& window;
  PushedElementId(Window& w, ElementId id) : window(w) { window.draw_context.element_id_stack.push_back(std::move(id)); }
  ~PushedElementId() {
    if (!window.draw_context.element_id_stack.empty()) window.draw_context.element_id_stack.pop_back();
  }
  PushedElementId(const PushedElementId&) = delete;
  PushedElementId& operator=(const PushedElementId&) = delete;
};

}  // namespace detail

template <class S, class F>
auto Window::with_element_state(const GlobalElementId& path, F&& f) {
  ElementStateKey key{path, type_identity<std::optional<S>>()};
  ElementStateStore::Entry entry = element_states.take(key);
  if (entry) {
    if (entry.mapped()->type() != key.type) fatal_element_state_type(type_name<S>());
    auto& cell = static_cast<ElementStateCell<S>&>(*entry.mapped());
    if (!cell.state) fatal_reentrant_element_state();
    std::optional<S> lent = std::move(cell.state);
    cell.state.reset();
    auto [result, state] = std::forward<F>(f)(std::move(lent), *this);
    cell.state.emplace(std::move(state));
    element_states.store(std::move(entry));
    return std::move(result);
  }
  auto [result, state] = std::forward<F>(f)(std::optional<S>(), *this);
  element_states.store(std::move(key), std::make_unique<ElementStateCell<S>>(std::move(state)));
  return std::move(result);
}

template <class S, class F>
auto Window::with_element_state_if_id(const GlobalElementId* path, F&& f) {
  using Given = std::optional<std::optional<S>>;
  if (!path) {
    auto [result, dropped] = std::forward<F>(f)(Given(), *this);
    (void)dropped;
    return std::move(result);
  }
  return with_element_state<S>(*path, [&](std::optional<S> state, Window& window) {
    auto [result, returned] = f(Given(std::move(state)), window);
    if (!returned) fatal_missing_returned_state();
    return std::pair(std::move(result), std::move(*returned));
  });
}

template <class T, class Init>
app::entity_map::Entity<T> Window::keyed_entity_state(app::App& app, ElementId key, Init&& init) {
  using app::entity_map::Entity;
  if (draw_context.rendered_view_stack.empty()) fatal_no_rendered_view();
  const app::entity_map::EntityId view = draw_context.rendered_view_stack.back();
  detail::PushedElementId pushed(*this, std::move(key));
  const GlobalElementId path(std::span<const ElementId>(draw_context.element_id_stack));
  return with_element_state<Entity<T>>(path, [&](std::optional<Entity<T>> stored, Window&) {
    if (stored) {
      Entity<T> handle = *stored;
      return std::pair(std::move(handle), std::move(*stored));
    }
    Entity<T> made = app.new_entity<T>(std::forward<Init>(init));
    app.new_entity_subscription(made.entity_id(), [weak = made.downgrade(), view](app::App& a) {
      if (!weak.upgrade()) return false;
      a.notify(view);
      return true;
    }).detach();
    Entity<T> handle = made;
    return std::pair(std::move(handle), std::move(made));
  });
}

}  // namespace zeph::window
