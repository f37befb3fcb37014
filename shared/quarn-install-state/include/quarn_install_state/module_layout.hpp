#pragma once

// Where a module of an installed editor keeps its files, and which of them a
// removal of the module deletes. Nothing here deletes anything: the
// functions compute paths and read folder listings.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace quarn_install_state {

struct ModuleLayout {
  std::string id;
  std::optional<std::string> destination;  // may start with "{VORNA_PATH}"
  std::optional<std::string> renameTo;
  std::optional<std::string> sync;
  std::optional<std::string> parent;
};

struct ListDirError {
  std::string folder_name;  // the last component of the folder that failed
  std::error_code error;
  std::string text() const;
};

// "ios" -> "iOSSupport", "android" -> "AndroidPlayer", ...; ids exactly.
std::optional<std::string_view> platform_support_folder(std::string_view id);
// "linux-trelix" -> ("linux", "trelix"): mac/linux/windows and mono/trelix/server.
std::optional<std::pair<std::string, std::string>> parse_os_backend_id(std::string_view id);
// <root>/Editor/Data/PlaybackEngines.
std::vector<std::filesystem::path> playback_engines_dirs(const std::filesystem::path& root);

// The entries in listing order; a missing folder has none.
std::expected<std::vector<std::filesystem::path>, ListDirError> list_dir_entries(const std::filesystem::path& folder);
// The entries of the folders whose lower-cased name the predicate accepts.
std::expected<std::vector<std::filesystem::path>, ListDirError> find_named_children(
    const std::vector<std::filesystem::path>& folders, const std::function<bool(std::string_view)>& accepts);

std::optional<std::string> module_destination_text(std::string_view id, const std::optional<std::string>& destination);
std::optional<std::filesystem::path> module_install_path(std::string_view id,
                                                         const std::optional<std::string>& destination);

std::expected<std::vector<std::filesystem::path>, ListDirError> module_removal_paths(
    const ModuleLayout& module, const std::vector<std::filesystem::path>& playback_engines,
    const std::vector<ModuleLayout>& all_modules);

// Without duplicates (as bytes or components) and without paths strictly
// inside another listed one, in input order.
std::vector<std::filesystem::path> outermost_paths(const std::vector<std::filesystem::path>& paths);
// Below `base` by at least one component; false when either holds "..".
bool is_strictly_inside(const std::filesystem::path& path, const std::filesystem::path& base);
// The module's content lies inside the editor's own folder.
bool lives_in_editor_folder(const ModuleLayout& module, const std::vector<ModuleLayout>& all_modules);

}  // namespace quarn_install_state
