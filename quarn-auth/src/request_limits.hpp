#pragma once

#include <atomic>
#include <chrono>

namespace quarn_auth::detail {

// Every sign-in request, the token refresh among them, gives up after this
// long: the refresh runs under the refresh lock, and a server that never
// answers must not hold every caller of the session forever. Tests shorten it.
inline std::atomic<std::chrono::milliseconds>& auth_request_timeout() {
  static std::atomic<std::chrono::milliseconds> timeout{std::chrono::seconds(60)};
  return timeout;
}

}  // namespace quarn_auth::detail
