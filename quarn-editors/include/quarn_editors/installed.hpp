#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_editors/editor_list.hpp"

// Small editor helpers the launch side uses; the list itself is in
// editor_list.hpp.
namespace quarn_editors {

// The version text of a changeset build: version, "-custom-" and the first 8
// characters of the changeset in lower case.
std::string custom_version_label(std::string_view version, std::string_view changeset);

// The hold gate asked before acting on an editor (an action id in, true to
// hold the action back). Installed at start-up (see seam.hpp); empty holds
// nothing back.
using AgentPreviewHold = std::function<bool(std::string_view action_id)>;
// The installed gate, or an empty function.
const AgentPreviewHold& agent_preview_hold();

}  // namespace quarn_editors
