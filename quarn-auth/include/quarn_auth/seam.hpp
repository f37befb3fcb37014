#pragma once

#include <string_view>

// The providers that start-up installs into the sign-in component.
namespace quarn_auth::seam {

// The sign-in component's log sink: nothing is formatted while it is absent
// or reports itself disabled.
struct LogSink {
  bool (*enabled)() = nullptr;
  void (*write)(std::string_view origin, std::string_view message) = nullptr;
};

// Written once at start-up; later calls are ignored.
void install_log_sink(LogSink sink);

// True when a sink is installed and enabled.
bool log_enabled();
// Writes one line when the sink is installed and enabled.
void log_line(std::string_view origin, std::string_view message);

}  // namespace quarn_auth::seam
