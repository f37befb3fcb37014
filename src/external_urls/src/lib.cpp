#include <utility>

#include "quarn_cloud_config/cloud_projects.hpp"
#include "quarn_zeph/external_urls.hpp"
#include "quarn_zeph/main_thread.hpp"

namespace quarn_zeph::external_urls {
namespace {

using Clock = std::chrono::steady_clock;

template <class T>
struct Slot {
  std::optional<std::pair<T, Clock::time_point>> value;
};

// Main thread only, so the slot needs no lock.
template <class T, class Read>
T cached(Slot<T>& slot, Read read) {
  if (!main::is_main_thread()) return read();
  const Clock::time_point now = reference_instant();
  if (slot.value) {
    const Clock::time_point taken = slot.value->second;
    if (taken > now || now - taken < std::chrono::seconds(1)) return slot.value->first;
  }
  T fresh = read();
  slot.value.emplace(fresh, now);
  return fresh;
}

}  // namespace

Clock::time_point reference_instant() { return Clock::now(); }

quarn_cloud_config::CloudConfig frame_cached_cloud_config() {
  thread_local Slot<quarn_cloud_config::CloudConfig> slot;
  return cached(slot, [] { return quarn_cloud_config::current_cloud_config(); });
}

std::optional<std::string> frame_cached_active_organization_id() {
  thread_local Slot<std::optional<std::string>> slot;
  return cached(slot, [] { return quarn_cloud_config::cloud_projects::active_organization_id(); });
}

}  // namespace quarn_zeph::external_urls
