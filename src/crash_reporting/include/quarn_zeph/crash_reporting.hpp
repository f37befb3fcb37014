#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

// The error-tracking client of the program. Nothing binds a client yet: init
// gives no guard and the session calls do nothing, so the paths that use them
// (start-up, teardown, the critical-error end) already run in their final order.
namespace quarn_zeph::crash_reporting {

struct ClientGuard {
  virtual ~ClientGuard() = default;
};

std::shared_ptr<ClientGuard> init();
void start_session();
void end_session();
void end_session_crashed();
bool client_bound();
// Installs the native crash handler when reporting is active and a client is
// bound; neither holds yet.
void start_native_crash_handler();

// The process-wide scope's tags, which every later event carries: set adds
// or replaces one.
void set_tag(std::string_view key, std::string_view value);
[[nodiscard]] std::map<std::string, std::string, std::less<>> scope_tags();

}  // namespace quarn_zeph::crash_reporting
