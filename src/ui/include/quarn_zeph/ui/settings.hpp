#pragma once

#include <string>
#include <string_view>

namespace quarn_zeph::ui::settings {

// The editor install folder in effect: `secondaryInstallPath` when it is a
// non-empty JSON string, else the editors' default install root.
std::string install_location();

// "settings-tab-" and the label's runs of ASCII letters and digits, lower
// case, joined with "-": "Security & Privacy" gives
// "settings-tab-security-privacy".
std::string settings_tab_id(std::string_view label);

}  // namespace quarn_zeph::ui::settings
