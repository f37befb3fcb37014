#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Read-only scans of project folders for the rest of the application.
namespace quarn_projects {

// True when the path exists, also when its letter case does not match the
// names on disk.
bool path_exists_ignoring_case(std::string_view path);

// A name for a new project in `location` that collides with nothing there:
// the base name, or the base name followed by " (N)".
std::string next_free_project_name(const std::filesystem::path& location, std::string_view base_name);

// The bytes of a project folder, without the editor's own folders and the
// folders its .gitignore and ignore.conf name; none when the folder cannot
// be listed.
std::optional<std::uint64_t> estimate_project_size(const std::filesystem::path& project);

std::optional<std::uint64_t> folder_size(const std::filesystem::path& folder, bool top_level,
                                         const std::vector<std::string>& anchored,
                                         const std::vector<std::string>& unanchored);

}  // namespace quarn_projects
