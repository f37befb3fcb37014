#include "quarn_editors/installed.hpp"

#include <utility>

#include "foundation/ascii.hpp"
#include "foundation/provider_slot.hpp"
#include "quarn_editors/seam.hpp"

namespace quarn_editors {
namespace {

foundation::OnceSlot<AgentPreviewHold>& hold_slot() {
  static foundation::OnceSlot<AgentPreviewHold> gate;
  return gate;
}

// One slot per name: two slots may hold the same function type.
enum class Slot { RunElevated, IsShellSafe, VersionDesktopEntry, RemoveEditorDesktopEntry, Track, OnlineSampler, IsSafeVersion, ReleaseLabels };

template <Slot Name, class Fn>
foundation::OnceSlot<Fn>& slot_of() {
  static foundation::OnceSlot<Fn> slot;
  return slot;
}

template <Slot Name, class Fn>
void fill(Fn provider) {
  if (provider) (void)slot_of<Name, Fn>().fill(std::move(provider));
}

}  // namespace

std::string custom_version_label(std::string_view version, std::string_view changeset) {
  std::string label = std::string(version) + "-custom-";
  return label + foundation::ascii_lowercase(changeset.substr(0, 8));
}

void seam::install(Providers providers) {
  if (providers.agent_preview_hold) (void)hold_slot().fill(std::move(providers.agent_preview_hold));
  fill<Slot::RunElevated>(std::move(providers.run_elevated));
  fill<Slot::IsShellSafe>(std::move(providers.is_shell_safe));
  fill<Slot::VersionDesktopEntry>(std::move(providers.version_desktop_entry));
  fill<Slot::RemoveEditorDesktopEntry>(std::move(providers.remove_editor_desktop_entry));
  fill<Slot::Track>(std::move(providers.track));
  fill<Slot::OnlineSampler>(std::move(providers.online_sampler));
  fill<Slot::IsSafeVersion>(std::move(providers.is_safe_version));
  fill<Slot::ReleaseLabels>(std::move(providers.release_labels));
}

std::expected<bool, std::string> seam::run_elevated(const std::vector<std::string>& command) {
  return slot_of<Slot::RunElevated, RunElevatedProvider>().get("quarn_editors::seam::set_run_elevated_provider")(command);
}

bool seam::is_shell_safe(std::string_view path) {
  return slot_of<Slot::IsShellSafe, IsShellSafeProvider>().get("quarn_editors::seam::set_is_shell_safe_provider")(path);
}

void seam::version_desktop_entry(const VersionDesktopEntryRequest& request) {
  slot_of<Slot::VersionDesktopEntry, VersionDesktopEntryProvider>().get("quarn_editors::seam::set_version_desktop_entry_provider")(request);
}

void seam::remove_editor_desktop_entry() {
  slot_of<Slot::RemoveEditorDesktopEntry, RemoveEditorDesktopEntryProvider>().get("quarn_editors::seam::set_remove_editor_desktop_entry_provider")();
}

const AgentPreviewHold& agent_preview_hold() {
  static const AgentPreviewHold none;
  const AgentPreviewHold* gate = hold_slot().get_or_null();
  return gate != nullptr ? *gate : none;
}

}  // namespace quarn_editors

namespace quarn_editors::seam {

void track(std::string_view event, const quarn_store::Json& properties) {
  slot_of<Slot::Track, TrackProvider>().get("quarn_editors::seam::set_track_provider")(event, properties);
}

bool sample_online() { return slot_of<Slot::OnlineSampler, OnlineSampler>().get("quarn_editors::seam::set_online_sampler")(); }

bool is_safe_version(std::string_view version) {
  return slot_of<Slot::IsSafeVersion, IsSafeVersionProvider>().get(
      "quarn_editors::seam::set_is_safe_version_provider")(version);
}

std::expected<std::vector<std::pair<std::string, quarn_store::JsonBox>>, std::string> release_labels(
    const std::vector<std::string>& versions) {
  return slot_of<Slot::ReleaseLabels, ReleaseLabelsProvider>().get(
      "quarn_editors::seam::set_release_labels_provider")(versions);
}

}  // namespace quarn_editors::seam
