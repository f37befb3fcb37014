#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_store/error.hpp"

// The installed-editor records that the rest of the program works with.
namespace quarn_editors {

struct InstalledEditor {
  std::string version;
  std::string path;                         // the editor executable
  std::optional<std::string> architecture;
  bool located = false;                     // the user pointed at it rather than installing it here

  bool operator==(const InstalledEditor&) const = default;
};

// The installed and located editors of the `editors-v2` list, in its order.
std::expected<std::vector<InstalledEditor>, quarn_store::StoreError> installed_editors();

// The version text of a changeset build: version, "-custom-" and the first 8
// characters of the changeset in lower case.
std::string custom_version_label(std::string_view version, std::string_view changeset);

// The hold gate asked before acting on an editor (an action id in, true to
// hold the action back). Set once at start-up; empty holds nothing back.
using AgentPreviewHold = std::function<bool(std::string_view action_id)>;
void set_agent_preview_hold(AgentPreviewHold gate);
// The installed gate, or an empty function.
const AgentPreviewHold& agent_preview_hold();

}  // namespace quarn_editors
