#pragma once

// The asynchronous application context: what foreground tasks and platform
// callbacks hold to reach the application. It holds the application weakly;
// every operation finds out whether the application still exists.

#include "zeph/app.hpp"

namespace zeph::app::async_context {

[[noreturn]] void fatal_nested_update();

class AsyncApp {
 public:
  AsyncApp(std::weak_ptr<AppCell> app, BackgroundExecutor background, ForegroundExecutor foreground)
      : app_(std::move(app)), background_executor_(std::move(background)), foreground_executor_(std::move(foreground)) {}

  // `f(App&)` as an outermost update. A context used from inside an update is
  // a programming error; an application that is gone only fails the call.
  template <class F>
  AppResult<std::invoke_result_t<F&, App&>> update(F&& f) const;

  template <class T, class F>  // f(T&, Context<T>&)
  AppResult<std::invoke_result_t<F&, T&, context::Context<T>&>> update_entity(const WeakEntity<T>& entity, F&& f) const;

  template <class T, class F>  // f(const T&, const App&)
  AppResult<std::invoke_result_t<F&, const T&, const App&>> read_entity(const WeakEntity<T>& entity, F&& f) const;

  template <class F>  // f(view::AnyView, window::Window&, App&)
  AppResult<std::invoke_result_t<F&, view::AnyView, window::Window&, App&>> update_window(window::AnyWindowHandle window,
                                                                                           F&& f) const;

  template <class F>
  auto spawn(F&& f, std::source_location location = std::source_location::current()) const {
    return foreground_executor_.spawn(
        [f = std::forward<F>(f), cx = *this]() mutable { return f(cx); }, location);
  }

  bool app_alive() const { return !app_.expired(); }
  const BackgroundExecutor& background_executor() const { return background_executor_; }
  const ForegroundExecutor& foreground_executor() const { return foreground_executor_; }

 private:
  std::weak_ptr<AppCell> app_;
  BackgroundExecutor background_executor_;
  ForegroundExecutor foreground_executor_;
};

class AsyncWindowContext {
 public:
  AsyncWindowContext(AsyncApp app, window::AnyWindowHandle window) : app_(std::move(app)), window_(window) {}
  template <class F>
  auto update(F&& f) const {
    return app_.update_window(window_, std::forward<F>(f));
  }
  const AsyncApp& app() const { return app_; }
  window::AnyWindowHandle window() const { return window_; }

 private:
  AsyncApp app_;
  window::AnyWindowHandle window_;
};

}  // namespace zeph::app::async_context
