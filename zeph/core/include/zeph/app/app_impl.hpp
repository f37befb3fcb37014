#pragma once

// Template members of the application, its handles and contexts.

#include "zeph/app.hpp"

namespace zeph::app {

void log_spawn_after_quit(const std::source_location& location);
[[noreturn]] void fatal_missing_global(std::string_view type_name);
[[noreturn]] void fatal_missing_root_view();

template <class F>
std::invoke_result_t<F&, App&> App::update(F&& f) {
  UpdateScope scope(*this);
  if constexpr (std::is_void_v<std::invoke_result_t<F&, App&>>) {
    f(*this);
    finish_update();
  } else {
    auto result = f(*this);
    finish_update();
    return result;
  }
}

template <class T, class Build>
Entity<T> App::new_entity(Build&& build) {
  return update([&](App& app) {
    Entity<T> slot = app.entity_map_.reserve<T>();
    context::Context<T> cx(app, slot.downgrade());
    T state = build(cx);
    std::optional<window::WindowId> window;
    if (!app.window_update_stack_.empty()) window = app.window_update_stack_.back();
    app.push_effect(EntityAdded{AnyEntity(slot), type_identity<T>(), window});
    return app.entity_map_.insert(std::move(slot), std::move(state));
  });
}

template <class T, class F>
std::invoke_result_t<F&, T&, context::Context<T>&> App::update_entity(const Entity<T>& handle, F&& f) {
  return update([&](App& app) {
    auto lease = app.entity_map_.lease<T>(handle.entity_id());
    T& state = static_cast<entity_map::State<T>&>(*lease.state).value;
    context::Context<T> cx(app, handle.downgrade());
    if constexpr (std::is_void_v<std::invoke_result_t<F&, T&, context::Context<T>&>>) {
      f(state, cx);
      app.entity_map_.end_lease(lease);
    } else {
      auto result = f(state, cx);
      app.entity_map_.end_lease(lease);
      return result;
    }
  });
}

template <class T, class F>
Subscription App::observe(const Entity<T>& entity, F&& f) {
  return new_entity_subscription(entity.entity_id(), [weak = entity.downgrade(), f = std::forward<F>(f)](App& app) mutable {
    auto strong = weak.upgrade();
    if (!strong) return false;
    return static_cast<bool>(f(std::move(*strong), app));
  });
}

template <class T, class F>
Subscription App::on_release(const Entity<T>& entity, F&& f) {
  auto [subscription, activate] =
      release_listeners_.insert(entity.entity_id(), ReleaseListener([f = std::forward<F>(f)](AnyState& state, App& app) mutable {
        if (state.type() != type_identity<T>()) context::fatal_invalid_entity_type();
        f(static_cast<entity_map::State<T>&>(state).value, app);
      }));
  activate();
  return std::move(subscription);
}

template <class E, class F>
Subscription App::subscribe_event(EntityId emitter, F&& f) {
  auto [subscription, activate] = event_listeners_.insert(
      emitter, EventListener{type_identity<E>(), [f = std::forward<F>(f)](const void* event, App& app) mutable {
                               return static_cast<bool>(f(*static_cast<const E*>(event), app));
                             }});
  activate();
  return std::move(subscription);
}

template <class T, class F>
Subscription App::observe_new_entities(F&& f) {
  auto [subscription, activate] = new_entity_observers_.insert(
      type_identity<T>(), NewEntityObserver([f = std::forward<F>(f)](AnyEntity entity, window::Window* window, App& app) mutable {
        f(Entity<T>(std::move(entity)), window, app);
      }));
  activate();
  return std::move(subscription);
}

template <class G, class F>
Subscription App::observe_global(F&& f) {
  auto [subscription, activate] = global_observers_.insert(type_identity<G>(), ObserverCallback(std::forward<F>(f)));
  activate();
  return std::move(subscription);
}

template <class G>
G& App::global_mut_or_default() {
  push_effect(GlobalChanged{type_identity<G>()});
  auto& slot = globals_[type_identity<G>()];
  if (!slot) slot = std::make_shared<G>();
  return *static_cast<G*>(slot.get());
}

template <class G>
G& App::global_mut() {
  auto it = globals_.find(type_identity<G>());
  if (it == globals_.end()) fatal_missing_global(type_name<G>());
  push_effect(GlobalChanged{type_identity<G>()});
  return *static_cast<G*>(it->second.get());
}

template <class G>
void App::set_global(G value) {
  push_effect(GlobalChanged{type_identity<G>()});
  globals_[type_identity<G>()] = std::make_shared<G>(std::move(value));
}

template <class G>
const G& App::global() const {
  auto it = globals_.find(type_identity<G>());
  if (it == globals_.end()) fatal_missing_global(type_name<G>());
  return *static_cast<const G*>(it->second.get());
}

template <class A>
std::pair<TypeIdentity, std::uint64_t> asset_key(const typename A::Source& source) {
  return {type_identity<A>(), static_cast<std::uint64_t>(std::hash<typename A::Source>()(source))};
}

template <class A>
std::pair<zeph_scheduler::executor::Shared<typename A::Output>, bool> App::fetch_asset(const typename A::Source& source) {
  using SharedTask = zeph_scheduler::executor::Shared<typename A::Output>;
  const auto key = asset_key<A>(source);
  auto found = asset_loads_.extract(key);
  std::shared_ptr<SharedTask> task;
  bool started = false;
  if (!found.empty()) {
    task = std::static_pointer_cast<SharedTask>(found.mapped());
  } else {
    task = std::make_shared<SharedTask>(background_executor_.spawn(A::load(source, *this)));
    started = true;
  }
  asset_loads_[key] = task;
  return {*task, started};
}

template <class A>
void App::remove_asset(const typename A::Source& source) {
  asset_loads_.erase(asset_key<A>(source));
}

template <class F>
auto App::spawn(F&& f, std::source_location location) {
  if (quit_started_) log_spawn_after_quit(location);
  return foreground_executor_.spawn([f = std::forward<F>(f), cx = to_async()]() mutable { return f(cx); }, location);
}

template <class F>
auto App::spawn_for_window(window::AnyWindowHandle window, F&& f, std::source_location location) {
  if (quit_started_) log_spawn_after_quit(location);
  return foreground_executor_.spawn(
      [f = std::forward<F>(f), cx = async_context::AsyncWindowContext(to_async(), window)]() mutable { return f(cx); },
      location);
}

template <class F>
AppResult<std::invoke_result_t<F&, view::AnyView, window::Window&, App&>> App::update_window_id(window::WindowId id, F&& f) {
  using R = std::invoke_result_t<F&, view::AnyView, window::Window&, App&>;
  return update([&](App& app) -> AppResult<R> {
    if (id.index >= app.window_table_.size()) return std::unexpected(AppError{AppErrorKind::WindowNotFound});
    auto& slot = app.window_table_[id.index];
    if (!slot.occupied || slot.generation != id.generation || !slot.window) {
      return std::unexpected(AppError{AppErrorKind::WindowNotFound});
    }
    std::unique_ptr<window::Window> window = std::move(slot.window);
    if (!window->root_view) fatal_missing_root_view();
    std::optional<view::AnyView> root = window->root_view;
    app.window_update_stack_.push_back(id);
    // A failure that unwinds out of the closure puts the window back into its
    // slot instead of dropping it.
    struct PutBack {
      App& app;
      window::WindowId id;
      std::unique_ptr<window::Window>& window;
      ~PutBack() {
        if (window) (void)app.finish_window_update(id, std::move(window));
      }
    } put_back{app, id, window};
    if constexpr (std::is_void_v<R>) {
      f(std::move(*root), *window, app);
      root.reset();
      if (!app.finish_window_update(id, std::move(window))) return std::unexpected(AppError{AppErrorKind::WindowNotFound});
      return {};
    } else {
      R result = f(std::move(*root), *window, app);
      root.reset();
      if (!app.finish_window_update(id, std::move(window))) return std::unexpected(AppError{AppErrorKind::WindowNotFound});
      return result;
    }
  });
}

namespace async_context {

template <class F>
AppResult<std::invoke_result_t<F&, App&>> AsyncApp::update(F&& f) const {
  auto cell = app_.lock();
  if (!cell) return std::unexpected(AppError{AppErrorKind::AppReleased});
  if (cell->is_borrowed()) fatal_nested_update();
  auto app = cell->borrow_mut();
  if constexpr (std::is_void_v<std::invoke_result_t<F&, App&>>) {
    app->update(f);
    return {};
  } else {
    return app->update(f);
  }
}

template <class T, class F>
AppResult<std::invoke_result_t<F&, T&, context::Context<T>&>> AsyncApp::update_entity(const WeakEntity<T>& entity,
                                                                                      F&& f) const {
  auto strong = entity.upgrade();
  if (!strong) return std::unexpected(AppError{AppErrorKind::EntityReleased});
  auto cell = app_.lock();
  if (!cell) return std::unexpected(AppError{AppErrorKind::AppReleased});
  if (cell->is_borrowed()) fatal_nested_update();
  auto app = cell->borrow_mut();
  if constexpr (std::is_void_v<std::invoke_result_t<F&, T&, context::Context<T>&>>) {
    app->update_entity(*strong, f);
    return {};
  } else {
    return app->update_entity(*strong, f);
  }
}

template <class T, class F>
AppResult<std::invoke_result_t<F&, const T&, const App&>> AsyncApp::read_entity(const WeakEntity<T>& entity, F&& f) const {
  auto strong = entity.upgrade();
  if (!strong) return std::unexpected(AppError{AppErrorKind::EntityReleased});
  auto cell = app_.lock();
  if (!cell) return std::unexpected(AppError{AppErrorKind::AppReleased});
  if (cell->is_borrowed_mut()) fatal_nested_update();
  auto app = cell->borrow();
  if constexpr (std::is_void_v<std::invoke_result_t<F&, const T&, const App&>>) {
    f(app.app().read_entity(*strong), *app);
    return {};
  } else {
    return f(app.app().read_entity(*strong), *app);
  }
}

template <class F>
AppResult<std::invoke_result_t<F&, view::AnyView, window::Window&, App&>> AsyncApp::update_window(
    window::AnyWindowHandle window, F&& f) const {
  auto cell = app_.lock();
  if (!cell) return std::unexpected(AppError{AppErrorKind::AppReleased});
  auto app = cell->try_borrow_mut();
  if (!app) return std::unexpected(AppError{AppErrorKind::AlreadyBorrowed});
  if ((*app)->quit_started()) return std::unexpected(AppError{AppErrorKind::AppQuitting});
  return (*app)->update_window_id(window.id, f);
}

}  // namespace async_context

}  // namespace zeph::app

namespace zeph::app::entity_map {

template <class T>
template <class F>
decltype(auto) Entity<T>::update(App& app, F&& f) const {
  return app.update_entity(*this, std::forward<F>(f));
}

template <class T>
const T& Entity<T>::read(App& app) const {
  return app.read_entity(*this);
}

template <class T>
template <class F>
auto WeakEntity<T>::update(App& app, F&& f) const {
  using R = std::invoke_result_t<F&, T&, context::Context<T>&>;
  auto strong = upgrade();
  if (!strong) return AppResult<R>(std::unexpected(AppError{AppErrorKind::EntityReleased}));
  if constexpr (std::is_void_v<R>) {
    app.update_entity(*strong, f);
    return AppResult<R>();
  } else {
    return AppResult<R>(app.update_entity(*strong, f));
  }
}

}  // namespace zeph::app::entity_map
