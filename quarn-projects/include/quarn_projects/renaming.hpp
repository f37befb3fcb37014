#pragma once

#include <expected>
#include <string_view>

#include "quarn_projects/errors.hpp"

// The user's display name of a project: kept in the registry record and in
// UserSettings/ProjectName.txt of the folder, so that a later refresh from
// the folder finds it again.
namespace quarn_projects {

inline constexpr std::string_view kFolderGone = "the project folder no longer exists: ";

// Sets the custom display name (trimmed), or, when that leaves nothing,
// clears it so that the derived name takes its place. The registry is
// written first; when the folder step fails, the record is put back.
std::expected<void, ChainedError> rename_project(std::string_view path, std::string_view name);

}  // namespace quarn_projects
