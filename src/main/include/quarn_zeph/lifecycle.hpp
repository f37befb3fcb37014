#pragma once

#include <cstdint>
#include <string_view>

// The run's lifecycle events: what crash reports and the application log
// show of how far start-up got.
namespace quarn_zeph::main {

enum class LifecycleEvent : std::uint8_t {
  LoggingUp = 0,
  SentryUp = 1,
  WindowOpening = 2,
  WindowAndRendererCreated = 3,
  FirstFrameRendered = 4,
};

// "logging up", "sentry up", "window opening", "window and renderer created",
// "first frame rendered".
[[nodiscard]] std::string_view lifecycle_event_text(LifecycleEvent event);

// Writes the event's text under the target "quarn.lifecycle" and, for the
// last three events, enters the run phase window_opening, window_created or
// running.
void log_lifecycle_event(LifecycleEvent event);

}  // namespace quarn_zeph::main
