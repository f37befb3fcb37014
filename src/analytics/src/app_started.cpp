#include <atomic>

#include "foundation/provider_slot.hpp"
#include "quarn_zeph/analytics.hpp"

namespace quarn_zeph::analytics {
namespace {

foundation::ProviderSlot<void (*)(std::string_view)>& post_slot() {
  static foundation::ProviderSlot<void (*)(std::string_view)> slot;
  return slot;
}

}  // namespace

void install(const Providers& providers) { post_slot().fill(providers.post_event); }

void track_app_started() {
  static std::atomic<bool> sent{false};
  if (sent.exchange(true)) return;
  if (auto* post = post_slot().get_or_null()) post("App Started");
}

}  // namespace quarn_zeph::analytics
