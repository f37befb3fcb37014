#include "quarn_launch/seam.hpp"

namespace quarn_launch::seam {
namespace {

// One static per slot; the tag keeps slots of the same type apart.
template <typename Tag, typename T>
T& slot() {
  static T value;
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

}  // namespace

void set_launch_log(LaunchLog log) { slot<LogTag, LaunchLog>() = std::move(log); }
void set_session_id_provider(TextProvider provider) { slot<SessionTag, TextProvider>() = std::move(provider); }
void set_cloud_environment_provider(TextProvider provider) { slot<CloudTag, TextProvider>() = std::move(provider); }
void set_open_project_event(OpenProjectEventSink sink) { slot<EventTag, OpenProjectEventSink>() = std::move(sink); }
void set_pre_launch_hook(PathHook hook) { slot<HookTag, PathHook>() = std::move(hook); }
void set_connected_open(PathOffer offer) { slot<OpenTag, PathOffer>() = std::move(offer); }
void set_connected_activate(PathOffer offer) { slot<ActivateTag, PathOffer>() = std::move(offer); }
void set_connected_create(CreateOfferSink offer) { slot<CreateTag, CreateOfferSink>() = std::move(offer); }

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
