#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The one "Vorna Editor" entry of the desktop's application menu and its
// icon in the user's hicolor theme. Best effort throughout: problems become
// lines of the diagnostic log, never errors.
namespace quarn_installs::install_exec {

// How long the icon cache program may run before it is stopped.
inline constexpr std::chrono::seconds kIconCacheDeadline{60};

// The data home from the values of XDG_DATA_HOME and HOME: the first one
// trimmed, else the second trimmed joined with .local/share; a value that is
// not UTF-8 or blank once trimmed counts as unset. Nothing without either.
// editor_data_home() applies it to the environment.
std::optional<std::filesystem::path> data_home_from(std::optional<std::string_view> data_home,
                                                    std::optional<std::string_view> home);

// The program the entry starts: APPIMAGE, else vornaquarn on PATH, else this program.
std::string desktop_launcher();

// The launcher as the entry's Exec value: quoted, then escaped.
std::string desktop_exec_value(std::string_view launcher);

// The size folder of an icon ("48x48"); "256x256" for anything but a square
// PNG of a known size.
std::string icon_size_folder(std::string_view png);

void write_desktop_entry(const std::filesystem::path& editor_folder);
void remove_editor_desktop_entry();
// Removes the launcher entry and the icon of every size from a data home,
// refreshing the icon cache when an icon went.
void remove_desktop_entry_files(const std::filesystem::path& data_folder);
bool remove_editor_icons(const std::filesystem::path& data_folder, std::optional<std::string_view> keep);
void refresh_icon_theme(const std::filesystem::path& theme_folder,
                        std::chrono::milliseconds deadline = kIconCacheDeadline);

}  // namespace quarn_installs::install_exec
