#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Whether a folder may become a project at all: protected system
// locations, the user's home folders and the project markers. The tests
// read the file system, the environment and the working folder afresh on
// every call and report outcomes, never errors.
namespace quarn_project_validate::protected_paths {

struct SplitPath {
  std::string prefix;                // "/" for an absolute path, else empty
  std::vector<std::string> pieces;
};

enum class RuleMode : unsigned char { Standard, Strict };

enum class FolderProbe : unsigned char {
  Protected,
  Missing,
  NotADirectory,
  NoAssetsFolder,
  NoVersionFile,
  NoPermission,
  LooksLikeProject,
};

struct Within {
  bool within = false;
  std::size_t depth = 0;  // pieces of the path beyond those of the base
};

// A relative path is joined to the working folder text first when that
// text is non-empty. Comparisons are exact bytes.
SplitPath split_path(std::string_view path, std::string_view working_folder);
std::string normalize_path(std::string_view path, std::string_view working_folder);
Within path_within(std::string_view path, std::string_view base, std::string_view working_folder);

bool is_protected_path(std::string_view path, const std::optional<std::string>& extra_protected, RuleMode mode);
bool is_home_location(std::string_view path);

// Never yields Protected.
FolderProbe probe_project_folder(const std::filesystem::path& path, bool version_file_required);
FolderProbe check_project_folder(const std::filesystem::path& path, bool relaxed,
                                 const std::optional<std::string>& extra_protected);

}  // namespace quarn_project_validate::protected_paths
