#pragma once

#include <expected>

#include <cstdint>
#include <filesystem>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "quarn_editors/editor_list.hpp"
#include "quarn_editors/seam.hpp"

// What the application puts in the domain components' provider slots: one
// installer per component, each filling every slot of that component that the
// program has a provider for. Slots are once-set, so a second run changes
// nothing.
namespace quarn_zeph::seam {

void install_auth_seam();
void install_installs_seam();
// The editor component's slots: elevation, shell safety and desktop entries.
void install_editors_seam();
void install_launch_seam();

// Asks the user, in a desktop dialog, whether a folder that is not in the
// projects list may be opened at another program's request. True only for
// an explicit "Open"; Cancel (the default), closing the dialog or no dialog
// program at all refuses. Blocks until the dialog closes.
[[nodiscard]] bool confirm_open_unlisted_project(std::string_view path);

namespace auth {

// What the sign-in fallback is told about the installed program: the desktop
// entry id ("com.vorna.VornaQuarn.desktop" exactly when the Flatpak probe
// file exists, else "vornaquarn.desktop") and the install kind's text for the
// package kind index (0 "dmg" to 9 "dev"; empty for any other index).
[[nodiscard]] std::string desktop_entry_id();
[[nodiscard]] std::string_view install_kind_text(std::uint8_t package_kind);

}  // namespace auth

}  // namespace quarn_zeph::seam

namespace quarn_zeph::seam::editors {

// The elevated run: true when the user declined, or the failure's text.
std::expected<bool, std::string> run_elevated(const std::vector<std::string>& command);
// Only ASCII letters, digits, "-" and "." go to the release catalog.
bool is_safe_version(std::string_view version);
// The catalog's labels of the versions, at the configured endpoint.
std::expected<std::vector<std::pair<std::string, quarn_store::JsonBox>>, std::string> release_labels(
    const std::vector<std::string>& versions);
// The editors' desktop-entry requests, handed to the installs component.
void version_desktop_entry(const quarn_editors::VersionDesktopEntryRequest& request);

}  // namespace quarn_zeph::seam::editors

namespace quarn_zeph::seam::installs {

// The folder of the installed editor of `version`: the entry of the wanted
// architecture (`architecture`, else "X86_64"; compared without ASCII case
// against "X86_64" for "x86_64" and "ARM64" for "arm64"), else the only
// entry of that version unless it names the other of those two.
[[nodiscard]] std::optional<std::filesystem::path> editor_folder_for_version(
    std::string_view version, std::optional<std::string_view> architecture);
[[nodiscard]] std::optional<std::filesystem::path> choose_editor_folder(
    const std::vector<quarn_editors::InstalledEditor>& editors, std::string_view version,
    std::optional<std::string_view> architecture);

// The installs component's modules-file update: the editor folder's
// `modules.json` "selected" flag of the module.
std::expected<void, std::string> update_modules_file(const std::filesystem::path& editor_folder,
                                                    std::string_view module_id, bool installed);
// The `editors-v2` entries of the folder take the flags of its `modules.json`.
std::expected<void, std::string> sync_located_modules(const std::filesystem::path& editor_folder);

// The installs component's log lines, under the target "installs".
void log_installs(std::string_view level, std::string_view message);

}  // namespace quarn_zeph::seam::installs

namespace quarn_zeph::seam::launch {

// The launching component's log lines, under the target "launch".
void log_launch(std::string_view level, std::string_view message);

}  // namespace quarn_zeph::seam::launch
