#pragma once

// The entity context: the application seen from the one entity an update or
// a construction runs for. It lives for one closure call and holds only a
// weak handle, so it never keeps its entity alive.

#include "zeph/app.hpp"

namespace zeph::app::context {

[[noreturn]] void fatal_dead_context_entity();
[[noreturn]] void fatal_invalid_entity_type();

// A callback bound to an entity without keeping it alive: the entity's weak
// handle beside the callback's own captured values. Element builder steps
// box it; invoking it reaches the entity only while the entity lives.
template <class T, class F>
struct Listener {
  // A callback that captures nothing takes no room.
  [[no_unique_address]] F callback;
  // Declared last, so released first.
  WeakEntity<T> entity;

  // Runs `callback(T&, const Event&, Window&, Context<T>&)` in an update of
  // the entity; nothing once the entity is gone. The record stays usable.
  template <class Event>
  void operator()(const Event& event, window::Window& window, App& app) {
    (void)entity.update(app, [&](T& state, Context<T>& cx) { callback(state, event, window, cx); });
  }
};

template <class T>
class Context {
 public:
  Context(App& app, WeakEntity<T> entity) : app_(app), entity_(std::move(entity)) {}
  Context(const Context&) = delete;

  App& app() const { return app_; }
  App* operator->() const { return &app_; }

  Entity<T> entity() const {
    auto strong = entity_.upgrade();
    if (!strong) fatal_dead_context_entity();
    return std::move(*strong);
  }
  WeakEntity<T> weak_entity() const { return entity_; }
  EntityId entity_id() const { return entity_.entity_id(); }

  void notify() { app_.notify(entity_.entity_id()); }

  // Queues an event of this entity for its event listeners.
  template <class E>
  void emit(E event) {
    app_.push_effect(EventEmitted{entity_.entity_id(), type_identity<E>(),
                                  std::static_pointer_cast<const void>(std::make_shared<const E>(std::move(event)))});
  }

  // Binds `f(T&, const Event&, Window&, Context<T>&)` to this entity: the
  // record holds a weak handle made from a strong one, so building it from
  // a context whose entity is gone stops the program. Allocates nothing.
  template <class F>
  Listener<T, F> listener(F f) const {
    const Entity<T> strong = entity();
    return Listener<T, F>{std::move(f), strong.downgrade()};
  }

  // Starts `f(WeakEntity<T>, AsyncApp)` as a foreground task; the task holds
  // only the weak handle.
  template <class F>
  auto spawn(F f, std::source_location location = std::source_location::current()) {
    return app_.spawn(
        [weak = entity_, f = std::move(f)](async_context::AsyncApp cx) mutable { return f(weak, std::move(cx)); },
        location);
  }

  // Runs `f(T&, U&, Context<T>&)` when `other` is released, while this entity
  // still exists. Active at once.
  template <class U, class F>
  Subscription observe_release(const Entity<U>& other, F f) {
    auto [subscription, activate] = app_.release_listeners_.insert(
        other.entity_id(), ReleaseListener([weak = entity_, f = std::move(f)](AnyState& released, App& app) mutable {
          if (released.type() != type_identity<U>()) fatal_invalid_entity_type();
          U& value = static_cast<entity_map::State<U>&>(released).value;
          (void)weak.update(app, [&](T& state, Context<T>& cx) { f(state, value, cx); });
        }));
    activate();
    return std::move(subscription);
  }

  // Runs `f(T&, Window&, Context<T>&)` after the window stored new bounds,
  // appearance or activation, while this entity lives; the first change
  // after the entity went removes the observer. Active at once.
  template <class F>
  Subscription observe_window_bounds(window::Window& window, F f) {
    return observe_window_set(window.bounds_observers, std::move(f));
  }
  template <class F>
  Subscription observe_window_appearance(window::Window& window, F f) {
    return observe_window_set(window.appearance_observers, std::move(f));
  }
  template <class F>
  Subscription observe_window_activation(window::Window& window, F f) {
    return observe_window_set(window.activation_observers, std::move(f));
  }

  // Runs `f(T&, Entity<U>, Context<T>&)` whenever `other` notifies; the
  // registration ends once this entity is gone.
  template <class U, class F>
  Subscription observe(const Entity<U>& other, F f) {
    return app_.new_entity_subscription(
        other.entity_id(),
        [weak = entity_, other_weak = other.downgrade(), f = std::move(f)](App& app) mutable {
          auto observed = other_weak.upgrade();
          if (!observed) return false;
          auto result = weak.update(app, [&](T& state, Context<T>& cx) { f(state, std::move(*observed), cx); });
          return result.has_value();
        });
  }

 private:
  template <class F>
  Subscription observe_window_set(subscription::SubscriberSet<subscription::Unit, window::WindowListener>& set, F f) {
    auto [subscription, activate] =
        set.insert(subscription::Unit{}, window::WindowListener([weak = entity_, f = std::move(f)](
                                                                    window::Window& window, App& app) mutable {
          return weak.update(app, [&](T& state, Context<T>& cx) { f(state, window, cx); }).has_value();
        }));
    activate();
    return std::move(subscription);
  }

  App& app_;
  WeakEntity<T> entity_;
};

}  // namespace zeph::app::context
