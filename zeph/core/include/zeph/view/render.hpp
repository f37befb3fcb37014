#pragma once

// The render function of an entity-backed view type: the view's state is
// leased out of the entity map for the render, inside an update, and its
// element tree is placed in the frame's arena. One template serves every
// view type; a view type `V` gives
//     SomeElement render(window::Window&, app::context::Context<V>&);

#include <concepts>
#include <type_traits>
#include <utility>

#include "foundation/panic.hpp"
#include "zeph/app.hpp"
#include "zeph/app/context.hpp"
#include "zeph/element.hpp"

namespace zeph::view {

namespace detail {

[[noreturn]] inline void unwrap_failed() { foundation::fatal("called `Option::unwrap()` on a `None` value"); }

// Ends the lease when the render returns, and also when it unwinds, so a
// view whose render threw keeps its state and renders again next frame.
struct LeaseReturn {
  app::entity_map::EntityMap& map;
  app::entity_map::EntityMap::Lease& lease;
  ~LeaseReturn() {
    if (lease.state) map.end_lease(lease);
  }
};

}  // namespace detail

template <class V>
element::AnyElement render_entity_view(const app::entity_map::WeakEntity<V>& weak, window::Window& window,
                                       app::App& app) {
  // A counted handle for the length of the render.
  std::optional<app::entity_map::Entity<V>> handle = weak.upgrade();
  if (!handle) detail::unwrap_failed();
  return app.update([&](app::App& a) {
    app::entity_map::EntityMap::Lease lease = a.entity_map().template lease<V>(handle->entity_id());
    detail::LeaseReturn give_back{a.entity_map(), lease};
    V& state = static_cast<app::entity_map::State<V>&>(*lease.state).value;
    app::context::Context<V> cx(a, weak);
    auto rendered = state.render(window, cx);
    if constexpr (std::same_as<decltype(rendered), element::AnyElement>) {
      return rendered;
    } else {
      return element::AnyElement::make(std::move(rendered));
    }
  });
}

// The entity as a view drawn through `render_entity_view`.
template <class V>
AnyView entity_view(const app::entity_map::Entity<V>& entity) {
  return AnyView{entity, [weak = entity.downgrade()](window::Window& window, app::App& app) {
                   return render_entity_view<V>(weak, window, app);
                 }};
}

}  // namespace zeph::view
