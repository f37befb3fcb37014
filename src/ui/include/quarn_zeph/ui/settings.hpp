#pragma once

#include <string>

namespace quarn_zeph::ui::settings {

// The editor install folder in effect: `secondaryInstallPath` when it is a
// non-empty JSON string, else the editors' default install root.
std::string install_location();

}  // namespace quarn_zeph::ui::settings
