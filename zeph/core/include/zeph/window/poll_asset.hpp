#pragma once

// Assets for views: a draw asks for an asset and never waits for it. A
// finished load gives its result at once; otherwise the element draws
// without it, and the request that started the load spawns one task that
// has the asking view drawn again once the load completes. Every request
// for one (kind, source) in the application shares one load.
//
// An asset kind `A` names `Source`, `Output` and
//     static Async<Output> load(Source, App&);
// and a load's failure is part of its output.

#include <optional>
#include <utility>

#include "foundation/panic.hpp"
#include "zeph/app.hpp"
#include "zeph/app/app_impl.hpp"
#include "zeph/app/async_context.hpp"
#include "zeph/window.hpp"

namespace zeph::window {

namespace detail {

// Waits for the load, then asks the window for a frame in which `view` is
// drawn again. A window or an application gone meanwhile ends the task
// without effect.
template <class Load>
zeph_scheduler::Async<void> redraw_when_loaded(app::async_context::AsyncApp cx, AnyWindowHandle window,
                                               app::entity_map::EntityId view, Load load) {
  (void)co_await load;
  (void)cx.update_window(window, [view](view::AnyView, Window& w, app::App&) { w.request_animation_frame_for(view); });
}

}  // namespace detail

template <class A>
auto Window::poll_asset(const typename A::Source& source, app::App& app) {
  auto [load, started] = app.template fetch_asset<A>(source);
  auto ready = load.peek();
  if (ready || !started) return ready;
  if (draw_context.rendered_view_stack.empty()) foundation::fatal("called `Option::unwrap()` on a `None` value");
  const app::entity_map::EntityId view = draw_context.rendered_view_stack.back();
  const AnyWindowHandle handle{handle_id, root_view ? root_view->entity.entity_type() : TypeIdentity{}};
  app.spawn([handle, view, load = std::move(load)](app::async_context::AsyncApp cx) mutable {
       return detail::redraw_when_loaded(std::move(cx), handle, view, std::move(load));
     })
      .detach();
  return ready;
}

}  // namespace zeph::window
