#include "zeph/window/frame_request.hpp"

#include <source_location>
#include <utility>

#include "foundation/log.hpp"
#include "zeph/log.hpp"
#include "zeph/measure.hpp"
#include "zeph/platform.hpp"

namespace zeph::window {

namespace {

using Clock = std::chrono::steady_clock;

template <class T>
void log_failed_update(const app::AppResult<T>& result,
                       std::source_location location = std::source_location::current()) {
  if (!result) log_error_with_location(result.error().text(), location);
}

bool input_sustained(const FrameRequestHandler& handler, Clock::time_point now) {
  const auto until = handler.input_rate_meter->borrow()->sustain_until;
  return until && now < *until;
}

bool callbacks_pending(const FrameRequestHandler& handler) {
  return !handler.next_frame_callbacks->borrow()->empty();
}

void request_platform_redraw(Window& window) {
  if (window.platform_window) window.platform_window->request_redraw();
}

}  // namespace

FrameRequestHandler FrameRequestHandler::for_window(const Window& window, AnyWindowHandle handle,
                                                    app::async_context::AsyncApp app,
                                                    std::optional<Clock::duration> min_frame_interval) {
  return FrameRequestHandler{
      .window = handle,
      .app = std::move(app),
      .min_frame_interval = min_frame_interval,
      .invalidation = window.invalidator,
      .present_pending = window.present_pending,
      .active = window.active,
      .next_frame_callbacks = window.next_frame_callbacks,
      .input_rate_meter = window.input_rate_meter,
  };
}

void handle_frame_request(FrameRequestHandler& handler, bool require_presentation, bool force_render) {
  // A draw further up this thread's stack holds the arena: drawing now would
  // nest one frame inside another.
  if (arena::current_arena() != nullptr) {
    foundation::log::debug("zeph::window", "deferring re-entrant window draw request");
    handler.deferred_force = handler.deferred_force || force_render;
    return;
  }
  const bool force = std::exchange(handler.deferred_force, false) || force_render;
  const Clock::time_point now = handler.clock();

  const bool throttle_candidate = !require_presentation && (force || callbacks_pending(handler)) &&
                                  !*handler.active->borrow() && !input_sustained(handler, now);
  if (throttle_candidate && handler.min_frame_interval && handler.last_frame_start) {
    // A clock that went backwards counts as no time at all.
    const Clock::duration elapsed = now > *handler.last_frame_start ? now - *handler.last_frame_start : Clock::duration::zero();
    if (elapsed < *handler.min_frame_interval) {
      handler.deferred_force = force;
      log_failed_update(handler.app.update_window(
          handler.window, [](view::AnyView, Window& window, app::App&) { request_platform_redraw(window); }));
      handler.invalidation->ask_for_frame();
      return;
    }
  }
  handler.last_frame_start = now;

  // Taken whole: a callback queued by one of these waits for the next request.
  std::vector<NextFrameCallback> callbacks = std::exchange(*handler.next_frame_callbacks->borrow_mut(), {});
  if (!callbacks.empty()) {
    log_failed_update(handler.app.update_window(handler.window, [&](view::AnyView, Window& window, app::App& app) {
      for (auto& callback : callbacks) callback(window, app);
    }));
    // Released here whether they ran or not.
    callbacks.clear();
  }

  const bool present = require_presentation || *handler.present_pending->borrow() || input_sustained(handler, now);
  if (force || handler.invalidation->borrow()->dirty) {
    measure("frame duration", [&] {
      log_failed_update(handler.app.update_window(handler.window, [&](view::AnyView, Window& window, app::App& app) {
        if (force && !window.invalidator->is_drawing()) {
          window.refreshing = true;
          window.invalidator->set_dirty(true);
        }
        ArenaClearNeeded clear = window.draw(app);
        window.present_frame();
        // The frame's elements live until the platform has the picture.
        std::move(clear).clear(app);
      }));
    });
  } else if (present) {
    log_failed_update(handler.app.update_window(
        handler.window, [](view::AnyView, Window& window, app::App&) { window.present_frame(); }));
  }

  log_failed_update(handler.app.update_window(handler.window, [](view::AnyView, Window& window, app::App&) {
    if (window.invalidator->borrow()->dirty || !window.next_frame_callbacks->borrow()->empty()) request_platform_redraw(window);
  }));

  if (handler.invalidation->borrow()->dirty || callbacks_pending(handler)) handler.invalidation->ask_for_frame();
}

}  // namespace zeph::window
