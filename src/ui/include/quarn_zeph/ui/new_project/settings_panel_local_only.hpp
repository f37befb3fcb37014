#pragma once

#include <string_view>

namespace quarn_zeph::ui::new_project::settings_panel_local_only {

// True when a location text may be used for projects: not empty, at most
// 4096 UTF-16 units, and no path component (between "/") that starts with a
// space, is longer than 255 units, or holds NUL, "%", ":" or "`".
bool is_acceptable_location_text(std::string_view text);

}  // namespace quarn_zeph::ui::new_project::settings_panel_local_only
