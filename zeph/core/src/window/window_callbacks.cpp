// Work a window puts off to a later moment: an action posted for the
// focused element, the news that pending input was discarded, listeners of
// focus leaving an element, and the next-frame callbacks of other parts.

#include <algorithm>
#include <source_location>
#include <utility>

#include "zeph/action.hpp"
#include "zeph/app.hpp"
#include "zeph/log.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::window {

namespace {

// Runs once after the update that posted the action. The action is released
// whatever the outcome.
void run_posted_action(app::App& app, WindowId window_id, std::optional<FocusId> focus,
                       std::unique_ptr<action::Action> action) {
  auto routed = app.update_window_id(window_id, [&](view::AnyView, Window& window, app::App& a) {
    DispatchNodeId node = 0;
    if (focus) {
      const auto& focusable = window.rendered_frame().dispatch_tree.focusable_node_ids();
      if (auto found = focusable.find(*focus); found != focusable.end()) node = found->second;
    }
    window.route_action(node, *action, a);
  });
  if (!routed) log_error_with_location(routed.error().text());
}

void notify_pending_input_observers(app::App& app, WindowId window_id) {
  // A window closed meanwhile has nobody left to tell.
  (void)app.update_window_id(window_id, [](view::AnyView, Window& window, app::App& a) {
    auto observers = window.pending_input_observers;
    observers.retain(subscription::Unit{}, [&](WindowListener& observer) { return observer(window, a); });
  });
}

bool on_path(const FocusPath& path, FocusId id) { return std::find(path.begin(), path.end(), id) != path.end(); }

}  // namespace

void Window::post_action(std::unique_ptr<action::Action> action, app::App& app) {
  app.push_effect(app::Deferred{[window_id = handle_id, focus = focused, action = std::move(action)](
                                    app::App& a) mutable { run_posted_action(a, window_id, focus, std::move(action)); }});
}

void Window::clear_pending_input(app::App& app) {
  if (!pending_keystrokes) return;
  pending_keystrokes.reset();
  app.push_effect(app::Deferred{[window_id = handle_id](app::App& a) { notify_pending_input_observers(a, window_id); }});
}

subscription::Subscription Window::on_focus_out(
    const FocusHandle& handle, view::AnyWeakView view,
    UniqueFunction<void(const view::AnyView&, const WindowFocusChange&, Window&, app::App&)> listener, app::App& app) {
  auto [subscription, activate] = focus_listeners.insert(
      subscription::Unit{}, [id = handle.id(), view = std::move(view), listener = std::move(listener)](
                                const WindowFocusChange& change, Window& window, app::App& a) mutable {
        if (!on_path(change.previous, id) || on_path(change.current, id)) return true;
        std::optional<view::AnyView> alive = view.upgrade();
        if (!alive) return false;
        listener(*alive, change, window, a);
        return true;
      });
  app.push_effect(app::Deferred{[activate = std::move(activate)](app::App&) mutable { activate(); }});
  return std::move(subscription);
}

NextFrameCallback next_frame_notify(app::entity_map::EntityId entity) {
  return [entity](Window&, app::App& app) { app.notify(entity); };
}

NextFrameCallback next_frame_signal(zeph_scheduler::channel::OneshotSender<subscription::Unit> sender) {
  return [sender = std::move(sender)](Window&, app::App&) mutable {
    // The waiting side may be gone; nobody is left to tell then.
    (void)std::move(sender).send(subscription::Unit{});
  };
}

}  // namespace zeph::window
