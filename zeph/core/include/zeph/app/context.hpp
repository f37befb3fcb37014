#pragma once

// The entity context: the application seen from the one entity an update or
// a construction runs for. It lives for one closure call and holds only a
// weak handle, so it never keeps its entity alive.

#include "zeph/app.hpp"

namespace zeph::app::context {

[[noreturn]] void fatal_dead_context_entity();
[[noreturn]] void fatal_invalid_entity_type();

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

  // Wraps `f(T&, const Event&, Window&, Context<T>&)` into a handler of
  // (event, window, app) that does nothing once the entity is gone.
  template <class F>
  auto listener(F f) const {
    return [weak = entity_, f = std::move(f)](const auto& event, window::Window& window, App& app) mutable {
      (void)weak.update(app, [&](T& state, Context<T>& cx) { f(state, event, window, cx); });
    };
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
  App& app_;
  WeakEntity<T> entity_;
};

}  // namespace zeph::app::context
