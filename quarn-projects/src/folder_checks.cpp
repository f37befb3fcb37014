#include "quarn_projects/folder_checks.hpp"

#include <sys/stat.h>

#include "conversions.hpp"
#include "foundation/utf8.hpp"
#include "quarn_editor_version/editor_version.hpp"
#include "quarn_editor_version/project_version.hpp"
#include "quarn_proc/files.hpp"
#include "quarn_project_validate/protected_paths.hpp"
#include "quarn_projects/folder_scans.hpp"
#include "quarn_projects/loading.hpp"
#include "quarn_projects/lock_probe.hpp"
#include "quarn_projects/record.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/small_file.hpp"
#include "text.hpp"

namespace quarn_projects {

namespace pp = quarn_project_validate::protected_paths;

namespace {

std::filesystem::path version_file_of(std::string_view project_path) {
  return std::filesystem::path(std::string(project_path)) / "ProjectSettings" / "ProjectVersion.txt";
}

}  // namespace

std::optional<std::string> executable_folder() {
  auto exe = quarn_proc::current_exe();
  if (!exe) return std::nullopt;
  if (!exe->has_parent_path()) return std::nullopt;
  return foundation::lossy_utf8_per_byte(exe->parent_path().native());
}

std::optional<ProjectFolderProblem> validate_project_folder(std::string_view path) {
  switch (pp::check_project_folder(std::string(path), true, executable_folder())) {
    case pp::FolderProbe::Protected:
      return ProjectFolderProblem::ProtectedLocation;
    case pp::FolderProbe::NoPermission:
      return ProjectFolderProblem::InsufficientPermissions;
    case pp::FolderProbe::LooksLikeProject:
      if (version_file_acceptable(path)) return std::nullopt;
      return ProjectFolderProblem::NotAProject;
    default:
      return ProjectFolderProblem::NotAProject;
  }
}

std::optional<ProjectFolderProblem> check_project_location(std::string_view path) {
  if (pp::is_protected_path(path, executable_folder(), pp::RuleMode::Standard)) {
    return ProjectFolderProblem::ProtectedLocation;
  }
  if (!pp::is_protected_path(path, executable_folder(), pp::RuleMode::Strict)) return std::nullopt;
  switch (pp::check_project_folder(std::string(path), false, executable_folder())) {
    case pp::FolderProbe::NoPermission:
      return ProjectFolderProblem::InsufficientPermissions;
    case pp::FolderProbe::LooksLikeProject:
      if (version_file_acceptable(path)) return std::nullopt;
      return ProjectFolderProblem::ProtectedLocation;
    default:
      return ProjectFolderProblem::ProtectedLocation;
  }
}

ProjectFolderClass classify_project_folder(std::string_view path) {
  if (path.empty() || path.front() != '/') return ProjectFolderClass::InvalidPath;
  if (auto refused = check_project_location(path)) {
    return *refused == ProjectFolderProblem::InsufficientPermissions ? ProjectFolderClass::Unreadable
                                                                   : ProjectFolderClass::Protected;
  }
  if (pp::is_home_location(path)) return ProjectFolderClass::InvalidPath;
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ProjectFolderClass::Missing;
  return is_project_locked(path) ? ProjectFolderClass::OpenInEditor : ProjectFolderClass::Usable;
}

ProjectRowStatus project_row_status(std::string_view path) {
  ProjectRowStatus status;
  status.folder_present = path_exists_ignoring_case(path);
  status.open_in_editor = status.folder_present && is_project_locked(path);
  if (auto stored = read_project_value(path)) status.cloud_linked = record_has_cloud_link(*stored);
  return status;
}

bool version_file_acceptable(std::string_view project_path) {
  struct stat st {};
  if (::stat(version_file_of(project_path).c_str(), &st) != 0) return true;
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= quarn_store::kSmallFileLimit;
}

std::expected<ProjectVersionFile, ChainedError> read_version_file(std::string_view project_path) {
  auto text = quarn_store::read_small_text_file(version_file_of(project_path));
  if (!text) {
    return std::unexpected(ChainedError(detail::io_failure_of(text.error())).context(std::string(kNoVersionFile)));
  }
  auto info = quarn_editor_version::read_project_version(*text);
  ProjectVersionFile out;
  if (info.editor_version && quarn_editor_version::parse_version(*info.editor_version)) {
    out.editor_version = std::move(info.editor_version);
  }
  out.revision = std::move(info.revision);
  return out;
}

}  // namespace quarn_projects
