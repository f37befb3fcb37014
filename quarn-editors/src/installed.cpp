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

}  // namespace

std::string custom_version_label(std::string_view version, std::string_view changeset) {
  std::string label = std::string(version) + "-custom-";
  return label + foundation::ascii_lowercase(changeset.substr(0, 8));
}

void seam::install(Providers providers) {
  if (providers.agent_preview_hold) (void)hold_slot().fill(std::move(providers.agent_preview_hold));
}

const AgentPreviewHold& agent_preview_hold() {
  static const AgentPreviewHold none;
  const AgentPreviewHold* gate = hold_slot().get_or_null();
  return gate != nullptr ? *gate : none;
}

}  // namespace quarn_editors
