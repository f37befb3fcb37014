#pragma once

#include <chrono>

// The monotonic clock of the proxy caches and the failover memory. Tests
// move it to reach the 30-second and 300-second rules without waiting.
namespace quarn_net::detail {

using ProxyClock = std::chrono::steady_clock;

ProxyClock::time_point proxy_now();

// Replaces the clock for the rest of the process (nullptr: the real one).
void set_proxy_clock(ProxyClock::time_point (*now)());

}  // namespace quarn_net::detail
