#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_editors/installed.hpp"
#include "quarn_projects/record.hpp"

// Which installed editor fits a project, which architecture to record for
// it, and which platforms an editor has installed.
namespace quarn_launch {

using quarn_editors::InstalledEditor;
using quarn_projects::Project;

struct EditorMatch {
  enum class Type : std::uint8_t { Found, Ambiguous, NotFound };
  Type type = Type::NotFound;
  std::optional<InstalledEditor> editor;  // Found: the editor; Ambiguous: the first with the version
};

struct PlatformFolder {
  std::string_view folder;  // under the editor's Data/PlaybackEngines
  std::string_view label;
  std::string_view build_target;
};
extern const std::vector<PlatformFolder> PLATFORM_FOLDERS;

// A copy of the project with the version, changeset and architecture that
// its folder records now. Never fails.
Project resolve_open(const Project& project, const std::vector<InstalledEditor>& editors);

EditorMatch find_installed_editor(const std::vector<InstalledEditor>& editors, const Project& project);
std::optional<InstalledEditor> find_exact_installed_editor(const std::vector<InstalledEditor>& editors,
                                                           const Project& project);
// The resolved project when the user has to pick among several editors.
std::optional<Project> ambiguous_editor_for_path(std::string_view project_path);

std::string choose_editor_architecture(std::string_view version, const std::optional<std::string>& changeset,
                                       const std::optional<std::string>& project_architecture, bool no_default,
                                       const std::vector<InstalledEditor>& editors);

std::vector<std::string> installed_build_targets(const InstalledEditor& editor);
std::vector<std::pair<std::string, std::string>> installed_platforms(const InstalledEditor& editor);
std::vector<std::string> playback_engines_folder(std::string_view executable);

}  // namespace quarn_launch
