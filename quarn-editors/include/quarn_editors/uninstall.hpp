#pragma once

// Uninstalling an editor: the folder is proven to be an editor folder, then
// deleted without following links (once more with administrator rights when
// the user's own are not enough), then the list and the desktop entries
// follow.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_editors/editor_list.hpp"

namespace quarn_editors {

enum class UninstallOutcome : std::uint8_t { Uninstalled, Cancelled };

struct EditorRemovalError {
  enum class Kind : std::uint8_t {
    List,             // the editor list could not be built
    Selection,        // no install, several installs, or no folder
    Folder,           // the folder path or shape was refused
    RemoveFailed,     // "could not remove <folder>" with the system's cause
    ElevationRefused, // not handed to the elevated command
    Elevated,         // the elevated command failed
  };
  Kind kind = Kind::Selection;
  std::string message;
  std::string cause;
  // The message, and ": " and the cause when there is one.
  std::string text() const;
};

[[nodiscard]] std::expected<UninstallOutcome, EditorRemovalError> uninstall_editor(
    std::string_view version, std::optional<std::string_view> architecture);

// Deletes the folder (a link at its place is unlinked, never followed); on
// permission denied, once more through the elevated provider, whose script
// gets the parent and the name as positional parameters. True when the user
// declined the elevation.
[[nodiscard]] std::expected<bool, EditorRemovalError> remove_editor_folder(const std::filesystem::path& folder);

// The folder to delete, proven and resolved; none when it does not exist.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, EditorRemovalError> removal_target_folder(
    const std::filesystem::path& folder);

// After an editor left the list: the versioned entries follow the installs
// that remain, and the generic entry goes when no usable install is left.
// Never fails.
void sync_desktop_entries_after_removal(const InstalledEditor& removed);

// A regular file of size 0 (links followed): a damaged install.
bool is_damaged_executable(const std::filesystem::path& path);

// The shell script of the elevated removal: "$1" is the parent, "$2" the name.
inline constexpr std::string_view kElevatedRemovalScript =
    R"sh(cd -P -- "$1" && [ "$(pwd -P)" = "$1" ] && exec /bin/rm -rf -- "./$2")sh";

}  // namespace quarn_editors
