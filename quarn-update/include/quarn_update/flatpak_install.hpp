#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where a Flatpak build of the program is installed, from the sandbox's own
// description of itself.
namespace quarn_update::flatpak_install {

// The `flatpak install` scope of the running build: "--user" when the
// "app-path=" line of `/.flatpak-info` lies under the home folder's
// ".local/share/flatpak/app/", "--system" under the system-wide
// "/var/lib/flatpak/app/", nothing for a custom installation.
[[nodiscard]] std::optional<std::string> install_scope(std::string_view flatpak_info,
                                                       std::optional<std::string_view> home);

}  // namespace quarn_update::flatpak_install
