#include "proxy_clock.hpp"

#include <atomic>

namespace quarn_net::detail {
namespace {
std::atomic<ProxyClock::time_point (*)()> clock_override{nullptr};
}  // namespace

ProxyClock::time_point proxy_now() {
  const auto now = clock_override.load(std::memory_order_acquire);
  return now != nullptr ? now() : ProxyClock::now();
}

void set_proxy_clock(ProxyClock::time_point (*now)()) { clock_override.store(now, std::memory_order_release); }

}  // namespace quarn_net::detail
