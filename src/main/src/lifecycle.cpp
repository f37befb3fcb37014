#include "quarn_zeph/lifecycle.hpp"

#include "quarn_zeph/logging.hpp"
#include "quarn_zeph/previous_run.hpp"

namespace quarn_zeph::main {

std::string_view lifecycle_event_text(LifecycleEvent event) {
  switch (event) {
    case LifecycleEvent::LoggingUp: return "logging up";
    case LifecycleEvent::SentryUp: return "sentry up";
    case LifecycleEvent::WindowOpening: return "window opening";
    case LifecycleEvent::WindowAndRendererCreated: return "window and renderer created";
    case LifecycleEvent::FirstFrameRendered: return "first frame rendered";
  }
  return "";
}

void log_lifecycle_event(LifecycleEvent event) {
  // Crash reports will carry these as breadcrumbs once error tracking is
  // bound; until then the application log keeps them.
  (void)logging::append_log_record("info", "quarn.lifecycle", lifecycle_event_text(event));
  using crash_reporting_previous_run::RunPhase;
  switch (event) {
    case LifecycleEvent::WindowOpening: crash_reporting_previous_run::set_phase(RunPhase::window_opening); break;
    case LifecycleEvent::WindowAndRendererCreated:
      crash_reporting_previous_run::set_phase(RunPhase::window_created);
      break;
    case LifecycleEvent::FirstFrameRendered: crash_reporting_previous_run::set_phase(RunPhase::running); break;
    default: break;
  }
}

}  // namespace quarn_zeph::main
