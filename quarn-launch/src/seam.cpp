#include "quarn_launch/seam.hpp"

#include <utility>

#include "foundation/provider_slot.hpp"

namespace quarn_launch::seam {
namespace {

// One once-set cell per slot; the tag keeps slots of the same type apart.
template <typename Tag, typename T>
foundation::OnceSlot<T>& cell() {
  static foundation::OnceSlot<T> value;
  return value;
}
struct LogTag {};
struct SessionTag {};
struct CloudTag {};
struct EventTag {};
struct HookTag {};
struct OpenTag {};
struct ActivateTag {};
struct CreateTag {};

template <typename Tag, typename T>
void put(T&& provider) {
  if (provider) (void)cell<Tag, std::remove_cvref_t<T>>().fill(std::forward<T>(provider));
}

// The installed provider, or an empty one: an empty slot skips its step.
template <typename Tag, typename T>
const T& slot() {
  static const T empty;
  const T* provider = cell<Tag, T>().get_or_null();
  return provider != nullptr ? *provider : empty;
}

}  // namespace

void install(Providers providers) {
  put<LogTag>(std::move(providers.launch_log));
  put<SessionTag>(std::move(providers.session_id_provider));
  put<CloudTag>(std::move(providers.cloud_environment_provider));
  put<EventTag>(std::move(providers.open_project_event));
  put<HookTag>(std::move(providers.pre_launch_hook));
  put<OpenTag>(std::move(providers.connected_open));
  put<ActivateTag>(std::move(providers.connected_activate));
  put<CreateTag>(std::move(providers.connected_create));
}

const LaunchLog& launch_log() { return slot<LogTag, LaunchLog>(); }
const TextProvider& session_id_provider() { return slot<SessionTag, TextProvider>(); }
const TextProvider& cloud_environment_provider() { return slot<CloudTag, TextProvider>(); }
const OpenProjectEventSink& open_project_event() { return slot<EventTag, OpenProjectEventSink>(); }
const PathHook& pre_launch_hook() { return slot<HookTag, PathHook>(); }
const PathOffer& connected_open() { return slot<OpenTag, PathOffer>(); }
const PathOffer& connected_activate() { return slot<ActivateTag, PathOffer>(); }
const CreateOfferSink& connected_create() { return slot<CreateTag, CreateOfferSink>(); }

}  // namespace quarn_launch::seam

namespace quarn_launch {

void log_launch(std::string_view level, std::string_view message) {
  if (const auto& log = seam::launch_log()) log(level, message);
}

}  // namespace quarn_launch
