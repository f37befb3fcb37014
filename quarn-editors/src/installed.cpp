#include "quarn_editors/installed.hpp"

namespace quarn_editors {
namespace {

AgentPreviewHold& hold_slot() {
  static AgentPreviewHold gate;
  return gate;
}

}  // namespace

std::string custom_version_label(std::string_view version, std::string_view changeset) {
  std::string label = std::string(version) + "-custom-";
  for (std::size_t i = 0; i < changeset.size() && i < 8; ++i) {
    const char c = changeset[i];
    label += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return label;
}

void set_agent_preview_hold(AgentPreviewHold gate) { hold_slot() = std::move(gate); }

const AgentPreviewHold& agent_preview_hold() { return hold_slot(); }

}  // namespace quarn_editors
