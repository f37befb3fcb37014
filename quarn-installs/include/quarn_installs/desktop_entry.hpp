#pragma once

#include <string_view>

namespace quarn_installs {

// Writes or refreshes the desktop entry of an installed editor. Desktop
// entries are not written by this program yet, so there is nothing to refresh.
void ensure_editor_desktop_entry(std::string_view executable, std::string_view version);

}  // namespace quarn_installs
