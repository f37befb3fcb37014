#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_projects/errors.hpp"

// The verdicts on a folder that is to become, or is opened as, a project.
namespace quarn_projects {

enum class ProjectFolderClass : unsigned char { Protected, Unreadable, InvalidPath, Missing, OpenInEditor, Usable };

struct ProjectRowStatus {
  bool folder_present = false;
  bool open_in_editor = false;
  bool cloud_linked = false;
  bool operator==(const ProjectRowStatus&) const = default;
};

struct ProjectVersionFile {
  std::optional<std::string> editor_version;  // only a valid editor version
  std::optional<std::string> revision;
};

inline constexpr std::string_view kNoVersionFile = "not a Vorna project (no ProjectSettings/ProjectVersion.txt)";

// The folder that holds the running program.
std::optional<std::string> executable_folder();

// The check before a folder is added; none means acceptable.
std::optional<ProjectFolderProblem> validate_project_folder(std::string_view path);
// A folder in an application location is accepted only when it already is a project.
std::optional<ProjectFolderProblem> check_project_location(std::string_view path);
// The check before a project is opened.
ProjectFolderClass classify_project_folder(std::string_view path);
ProjectRowStatus project_row_status(std::string_view path);

// The version file is absent, or a regular file of at most 1 MiB.
bool version_file_acceptable(std::string_view project_path);
std::expected<ProjectVersionFile, ChainedError> read_version_file(std::string_view project_path);

}  // namespace quarn_projects
