#include "quarn_editors/installed.hpp"

#include <utility>

#include "foundation/ascii.hpp"
#include "quarn_editors/seam.hpp"

namespace quarn_editors {
namespace {

AgentPreviewHold& hold_slot() {
  static AgentPreviewHold gate;
  return gate;
}

}  // namespace

std::string custom_version_label(std::string_view version, std::string_view changeset) {
  std::string label = std::string(version) + "-custom-";
  return label + foundation::ascii_lowercase(changeset.substr(0, 8));
}

void seam::install(Providers providers) {
  if (providers.agent_preview_hold) hold_slot() = std::move(providers.agent_preview_hold);
}

const AgentPreviewHold& agent_preview_hold() { return hold_slot(); }

}  // namespace quarn_editors
