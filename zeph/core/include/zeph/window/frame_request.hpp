#pragma once

// The handler the platform window calls for every frame request: it decides
// whether the window draws, presents without drawing, or waits, and runs the
// callbacks queued for the next frame. Main thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "zeph/app.hpp"
#include "zeph/window.hpp"

namespace zeph::window {

using FrameClock = std::function<std::chrono::steady_clock::time_point()>;

struct FrameRequestHandler {
  AnyWindowHandle window;
  app::async_context::AsyncApp app;
  // An inactive window's forced and callback-driven frames are at least this
  // far apart.
  std::optional<std::chrono::steady_clock::duration> min_frame_interval;
  // Shared with the window.
  std::shared_ptr<FrameInvalidator> invalidation;
  std::shared_ptr<BorrowCell<bool>> present_pending;
  std::shared_ptr<BorrowCell<bool>> active;
  std::shared_ptr<BorrowCell<std::vector<NextFrameCallback>>> next_frame_callbacks;
  std::shared_ptr<BorrowCell<InputRateMeter>> input_rate_meter;
  std::optional<std::chrono::steady_clock::time_point> last_frame_start;
  // A force that arrived while it could not be honoured, kept for the next
  // request.
  bool deferred_force = false;
  FrameClock clock = [] { return std::chrono::steady_clock::now(); };

  // A handler sharing `window`'s cells.
  static FrameRequestHandler for_window(const Window& window, AnyWindowHandle handle, app::async_context::AsyncApp app,
                                        std::optional<std::chrono::steady_clock::duration> min_frame_interval);
};

void handle_frame_request(FrameRequestHandler& handler, bool require_presentation, bool force_render);

}  // namespace zeph::window
