// The key road: a lone modifier tap as a keystroke, keystroke interceptors,
// multi-keystroke bindings with their timeout and replay, actions routed
// along the focused path, key listeners, modifier listeners and keystroke
// observers.

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "zeph/action.hpp"
#include "zeph/app.hpp"
#include "zeph/interactive.hpp"
#include "zeph/key_dispatch.hpp"
#include "zeph/log.hpp"
#include "zeph/platform.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::window {

namespace {

using interactive::InputPayload;
using interactive::KeyPressEvent;
using interactive::KeyReleaseEvent;
using interactive::ModifierChangeEvent;
using key_dispatch::DispatchPath;
using platform::Keystroke;
using platform::Modifiers;

int held_count(const Modifiers& m) { return int{m.control} + m.alt + m.shift + m.platform + m.function; }
bool none_held(const Modifiers& m) { return held_count(m) == 0; }

// The name of the one held modifier, in the order a tap is looked for.
const char* tapped_name(const Modifiers& m) {
  if (m.shift) return "shift";
  if (m.control) return "control";
  if (m.alt) return "alt";
  if (m.platform) return "platform";
  return "function";
}

// Lends the platform window's text input handler to `f(handler*)` and gives
// it back afterwards; null when there is none.
template <class F>
auto with_text_input_handler(Window& window, F&& f) {
  std::unique_ptr<platform::TextInputHandler> handler =
      window.platform_window ? window.platform_window->take_text_input_handler() : nullptr;
  struct GiveBack {
    Window& window;
    std::unique_ptr<platform::TextInputHandler>& handler;
    ~GiveBack() {
      if (handler && window.platform_window) window.platform_window->set_text_input_handler(std::move(handler));
    }
  } give_back{window, handler};
  return f(handler.get());
}

// Waits, then gives the window's pending keystrokes up. A window that is
// gone by then is logged, with the place the wait was written.
app::Async<void> pending_keystroke_timeout_task(app::async_context::AsyncWindowContext cx,
                                                std::chrono::milliseconds delay) {
  co_await cx.app().background_executor().timer(delay);
  auto updated = cx.update([](view::AnyView, Window& window, app::App& app) { window.give_up_pending_keystrokes(app); });
  if (!updated) log_error_with_location(updated.error().text());
}

void draw_if_dirty(Window& window, app::App& app) {
  if (!window.invalidator->is_dirty()) return;
  window.draw(app).clear(app);
}

}  // namespace

DispatchNodeId Window::focused_dispatch_node() const {
  if (!focused) return 0;
  const auto& nodes = rendered_frame().dispatch_tree.focusable_node_ids();
  const auto found = nodes.find(*focused);
  return found == nodes.end() ? 0 : found->second;
}

std::vector<keymap::KeyContext> Window::focused_key_contexts() const {
  const key_dispatch::DispatchTree& tree = rendered_frame().dispatch_tree;
  if (tree.len() == 0) return {};
  return tree.contexts_along(tree.path_to_node(focused_dispatch_node()));
}

void Window::dispatch_key_event(InputPayload payload, app::App& app) {
  draw_if_dirty(*this, app);
  const DispatchNodeId node = focused_dispatch_node();
  const key_dispatch::DispatchTree* tree = &rendered_frame().dispatch_tree;
  const DispatchPath path = tree->len() == 0 ? DispatchPath{} : tree->path_to_node(node);

  std::optional<Keystroke> keystroke;
  const KeyPressEvent* press = payload.as<KeyPressEvent>();
  if (const ModifierChangeEvent* change = payload.as<ModifierChangeEvent>()) {
    const Modifiers& now = change->modifiers;
    if (none_held(now) && held_count(tap_modifiers) == 1 && !keystroke_since_tap) {
      keystroke = Keystroke{tapped_name(tap_modifiers), std::nullopt, {}};
    }
    if (none_held(tap_modifiers) && held_count(now) == 1) {
      keystroke_since_tap = false;
    } else if (held_count(now) >= 2) {
      keystroke_since_tap = true;
    }
    tap_modifiers = now;
  } else if (press) {
    keystroke_since_tap = true;
    keystroke = press->keystroke;
    if (keystroke->typed_text && app.cursor_hide_mode != 0) app.platform()->hide_cursor();
  }

  if (!keystroke) {
    complete_key_dispatch(payload, path, focused_key_contexts(), app);
    return;
  }

  app.set_event_propagating(true);
  // A synthesized modifier keystroke goes to no interceptor.
  if (press) {
    (void)app.run_keystroke_interceptors(app::KeystrokeEvent{press->keystroke, nullptr, focused_key_contexts()}, *this);
  }
  if (!app.event_propagating()) {
    complete_key_dispatch(payload, path, focused_key_contexts(), app);
    return;
  }

  PendingKeystrokes record = pending_keystrokes ? std::move(*std::exchange(pending_keystrokes, std::nullopt))
                                                : PendingKeystrokes{};
  if (record.focus && (!focused || *focused != *record.focus)) record = PendingKeystrokes{};

  key_dispatch::KeystrokeOutcome outcome =
      tree->len() == 0 ? key_dispatch::KeystrokeOutcome{}
                       : tree->resolve_keystroke(*keystroke, std::move(record.keystrokes), path);
  if (!outcome.replayed_keystrokes.empty()) {
    replay_keystrokes(std::move(outcome.replayed_keystrokes), app);
    app.set_event_propagating(true);
  }

  if (!outcome.pending_keystrokes.empty()) {
    record.timeout.reset();
    record.keystrokes = std::move(outcome.pending_keystrokes);
    record.focus = focused;
    const bool text_wants = press && press->keystroke.typed_text &&
                            with_text_input_handler(*this, [](platform::TextInputHandler* handler) {
                              return handler && handler->wants_text_input();
                            });
    record.needs_timeout = record.needs_timeout || outcome.pending_has_binding || text_wants;
    if (record.needs_timeout) {
      record.timeout = app.spawn_for_window(
          AnyWindowHandle{handle_id, {}},
          [delay = pending_keystroke_timeout](app::async_context::AsyncWindowContext cx) {
            return pending_keystroke_timeout_task(std::move(cx), delay);
          });
    }
    pending_keystrokes = std::move(record);
    notify_pending_keystrokes(app);
    app.set_event_propagating(false);
    return;
  }

  bool bindings_skipped = false;
  if (press && press->text_input_first) {
    bindings_skipped = with_text_input_handler(
        *this, [](platform::TextInputHandler* handler) { return handler && handler->wants_text_input(); });
  }
  if (!bindings_skipped) {
    for (const keymap::KeyBinding& binding : outcome.bindings) {
      if (!binding.action) continue;
      route_action(node, *binding.action, app);
      if (!app.event_propagating()) {
        notify_keystroke_observers(payload, binding.action->boxed_clone(), outcome.context_list, app);
        notify_pending_keystrokes(app);
        return;
      }
    }
  }
  complete_key_dispatch(payload, path, std::move(outcome.context_list), app);
  notify_pending_keystrokes(app);
}

void Window::give_up_pending_keystrokes(app::App& app) {
  if (!pending_keystrokes) return;
  PendingKeystrokes record = std::move(*std::exchange(pending_keystrokes, std::nullopt));
  // This runs inside the timeout task: it must not cancel itself.
  if (record.timeout) std::move(*record.timeout).detach();
  const key_dispatch::DispatchTree& tree = rendered_frame().dispatch_tree;
  const DispatchPath path = tree.len() == 0 ? DispatchPath{} : tree.path_to_node(focused_dispatch_node());
  key_dispatch::Replayed replayed = tree.drain_pending_keystrokes(std::move(record.keystrokes), path);
  notify_pending_keystrokes(app);
  replay_keystrokes(std::move(replayed), app);
}

void Window::replay_keystrokes(key_dispatch::Replayed replayed, app::App& app) {
  const DispatchNodeId node = focused_dispatch_node();
  const key_dispatch::DispatchTree& tree = rendered_frame().dispatch_tree;
  const DispatchPath path = tree.len() == 0 ? DispatchPath{} : tree.path_to_node(node);
  for (key_dispatch::ReplayedKeystroke& one : replayed) {
    const KeyPressEvent event{one.keystroke, false, true};
    const InputPayload payload = InputPayload::of(event);
    app.set_event_propagating(true);
    bool handled = false;
    for (const keymap::KeyBinding& binding : one.bindings) {
      if (!binding.action) continue;
      route_action(node, *binding.action, app);
      if (!app.event_propagating()) {
        notify_keystroke_observers(payload, binding.action->boxed_clone(), {}, app);
        handled = true;
        break;
      }
    }
    if (handled) continue;
    dispatch_key_listeners(payload, path, app);
    if (app.event_propagating() && event.keystroke.typed_text) {
      with_text_input_handler(*this, [&](platform::TextInputHandler* handler) {
        if (handler) handler->replace_text_in_range(std::nullopt, *event.keystroke.typed_text, *this, app);
        return 0;
      });
    }
  }
}

void Window::dispatch_key_listeners(InputPayload payload, const DispatchPath& path, app::App& app) {
  const key_dispatch::DispatchTree& tree = rendered_frame().dispatch_tree;
  // Copies of the lists, so a listener may add listeners while they run.
  const auto run_node = [&](DispatchNodeId id, app::DispatchPhase phase) {
    const std::vector<key_dispatch::KeyListener> listeners = tree.node(id).key_listeners;
    for (const auto& listener : listeners) {
      (*listener)(payload, phase, *this, app);
      if (!app.event_propagating()) return false;
    }
    return true;
  };
  for (DispatchNodeId id : path) {
    if (!run_node(id, app::DispatchPhase::Capture)) return;
  }
  for (auto it = path.end(); it != path.begin();) {
    if (!run_node(*--it, app::DispatchPhase::Bubble)) return;
  }
}

void Window::complete_key_dispatch(InputPayload payload, const DispatchPath& path,
                                   std::vector<keymap::KeyContext> contexts, app::App& app) {
  dispatch_key_listeners(payload, path, app);
  if (!app.event_propagating()) return;
  if (const ModifierChangeEvent* change = payload.as<ModifierChangeEvent>()) {
    const key_dispatch::DispatchTree& tree = rendered_frame().dispatch_tree;
    for (auto it = path.end(); it != path.begin();) {
      const std::vector<key_dispatch::ModifiersChangedListener> listeners = tree.node(*--it).modifiers_changed_listeners;
      for (const auto& listener : listeners) {
        (*listener)(*change, *this, app);
        if (!app.event_propagating()) return;
      }
    }
  }
  notify_keystroke_observers(payload, nullptr, std::move(contexts), app);
}

void Window::notify_keystroke_observers(InputPayload payload, std::shared_ptr<const action::Action> action,
                                        std::vector<keymap::KeyContext> contexts, app::App& app) {
  const KeyPressEvent* press = payload.as<KeyPressEvent>();
  if (!press) return;
  app.run_keystroke_observers(app::KeystrokeEvent{press->keystroke, std::move(action), std::move(contexts)}, *this);
}

void Window::notify_pending_keystrokes(app::App& app) {
  auto observers = pending_input_observers;
  observers.retain(subscription::Unit{}, [&](WindowListener& observer) { return observer(*this, app); });
}

void Window::route_action(DispatchNodeId node, const action::Action& action, app::App& app) {
  const key_dispatch::DispatchTree& tree = rendered_frame().dispatch_tree;
  const DispatchPath path = tree.len() == 0 ? DispatchPath{} : tree.path_to_node(node);
  const TypeIdentity type = action.type_id();
  app.set_event_propagating(true);

  app.run_global_action_listeners(action, app::DispatchPhase::Capture);
  const auto listeners_of = [&](DispatchNodeId id) {
    std::vector<key_dispatch::ActionListener> of_type;
    for (const key_dispatch::DispatchActionListener& entry : tree.node(id).action_listeners) {
      if (entry.action_type == type) of_type.push_back(entry.listener);
    }
    return of_type;
  };
  if (app.event_propagating()) {
    for (DispatchNodeId id : path) {
      bool go_on = true;
      for (const auto& listener : listeners_of(id)) {
        (*listener)(action, app::DispatchPhase::Capture, *this, app);
        if (!app.event_propagating()) {
          go_on = false;
          break;
        }
      }
      if (!go_on) break;
    }
  }
  if (app.event_propagating()) {
    for (auto it = path.end(); it != path.begin() && app.event_propagating();) {
      for (const auto& listener : listeners_of(*--it)) {
        // A bubble handler ends the action unless it sets propagation again.
        app.set_event_propagating(false);
        (*listener)(action, app::DispatchPhase::Bubble, *this, app);
        if (!app.event_propagating()) break;
      }
    }
  }
  if (app.event_propagating()) app.run_global_action_listeners(action, app::DispatchPhase::Bubble);
  if (!app.event_propagating() && app.cursor_hide_mode == 2 && input_modality == InputModality::Keyboard) {
    app.platform()->hide_cursor();
  }
}

bool Window::action_reachable(const action::Action& action, const app::App& app) const {
  DispatchNodeId node = 0;
  if (focused && app.focus_table()->count(*focused) > 0) node = focused_dispatch_node();
  const key_dispatch::DispatchTree& tree = rendered_frame().dispatch_tree;
  if (tree.len() == 0) return false;
  return tree.has_action_listener(action, node);
}

}  // namespace zeph::window
