#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_projects/errors.hpp"
#include "quarn_store/json.hpp"

// Preferences that belong to the user rather than to a project, kept in
// store documents: extra editor arguments per project (projectsInfo), the
// sort of the projects list (projectSortPreferences) and the columns of
// the projects table (projectTablePreferences).
namespace quarn_projects {

// The project's cliArgs when it is a non-empty text.
std::optional<std::string> project_cli_args(std::string_view path);
std::expected<void, ChainedError> set_project_cli_args(std::string_view path, std::string_view args);
// The change of projectsInfo: the project's member (an object) gets
// `cliArgs` and moves to the end; every other member stays.
quarn_store::Json with_project_cli_args(std::optional<quarn_store::Json> current, std::string_view path,
                                        std::string_view args);

// Saves the sort of the projects list; failures are dropped.
void project_sort_preferences(std::string_view sort_by, std::uint8_t direction);
struct SortPreferences {
  std::optional<std::string> sortBy;
  std::optional<std::string> sortDirection;
};
SortPreferences parse_project_sort_preferences(const std::optional<quarn_store::Json>& value);

// isFavorite, isVersionControlConnected, cloudServices, lastModified,
// version, tags, buildTarget, currentBranch, hideMissingProjects.
inline constexpr std::array<std::string_view, 9> kTablePreferenceKeys = {
    "isFavorite", "isVersionControlConnected", "cloudServices", "lastModified",       "version",
    "tags",       "buildTarget",               "currentBranch", "hideMissingProjects"};
using ProjectTablePreferences = std::array<std::uint8_t, 9>;  // non-zero is true
// None when there is no document object; else each flag or not given.
std::optional<std::array<std::optional<bool>, 9>> parse_project_table_preferences(
    const std::optional<quarn_store::Json>& value);
quarn_store::Json apply_project_table_preferences(std::optional<quarn_store::Json> current,
                                                  const ProjectTablePreferences& flags);
std::expected<void, ChainedError> write_table_preferences(const std::filesystem::path& config_dir,
                                                          const ProjectTablePreferences& flags);

}  // namespace quarn_projects
