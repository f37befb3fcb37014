#pragma once

#include "quarn_editors/installed.hpp"

// The editor component's provider slots, gathered in one record that the
// application installs at start-up.
namespace quarn_editors::seam {

struct Providers {
  AgentPreviewHold agent_preview_hold;
};

// Fills each slot that `providers` gives and that is still empty: a slot
// keeps its first provider, and the slots it leaves empty keep what they hold.
void install(Providers providers);

}  // namespace quarn_editors::seam
