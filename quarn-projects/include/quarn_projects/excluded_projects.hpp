#pragma once

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_projects/errors.hpp"
#include "quarn_store/json.hpp"

namespace quarn_projects {

struct Project;

// Folder paths compared by file identity while they exist, else by their
// text without trailing slashes.
class ProjectPathSet {
 public:
  ProjectPathSet() = default;
  explicit ProjectPathSet(const std::vector<Project>& projects);
  void insert(std::string_view path);
  bool contains(std::string_view path) const;

 private:
  std::set<std::string, std::less<>> identities_;
  std::set<std::string, std::less<>> keys_without_identity_;
  std::set<std::string, std::less<>> all_keys_;
};

// Removes every text entry naming the same folder as `path`; other entries
// keep their order.
void remove_folder_entries(std::vector<quarn_store::Json>& entries, std::string_view path);

}  // namespace quarn_projects

// The folders the user removed from the project list (the store document
// excludedProjectFolders), so that a scan of a projects location does not
// register them again.
namespace quarn_projects::excluded_projects {

inline constexpr std::string_view kDocumentKey = "excludedProjectFolders";

// The path without trailing "/", unless that leaves nothing or ends in ":".
std::string folder_key(std::string_view path);
bool same_folder(std::string_view entry, std::string_view path);

std::expected<ProjectPathSet, ChainedError> read_excluded_folders(const std::filesystem::path& config_dir);
std::expected<void, ChainedError> record_exclusion(const std::filesystem::path& config_dir, std::string_view path);
// True when an entry was removed; nothing is read or written while the
// document does not exist.
std::expected<bool, ChainedError> clear_exclusion(const std::filesystem::path& config_dir, std::string_view path);
// Moves a damaged document aside under "excludedProjectFolders.json.corrupt-<ms>-<n>".
std::expected<void, ChainedError> set_aside_corrupt_list(const std::filesystem::path& config_dir);

}  // namespace quarn_projects::excluded_projects
