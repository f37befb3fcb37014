#include "quarn_editor_version/editor_version.hpp"
#include "quarn_projects/lock_probe.hpp"
#include "quarn_zeph/ui/projects.hpp"

namespace quarn_zeph::ui::projects::rows {

bool supports_cloud_link(const std::optional<std::string>& editor_version) {
  if (!editor_version || !quarn_editor_version::parse_version(*editor_version)) return false;
  return quarn_editor_version::version_sort_key(*editor_version) >=
         quarn_editor_version::version_sort_key(kCloudLinkMinimumVersion);
}

bool cloud_link_unavailable(bool open_in_editor, const std::optional<std::string>& editor_version) {
  return open_in_editor || !supports_cloud_link(editor_version);
}

}  // namespace quarn_zeph::ui::projects::rows

namespace quarn_zeph::ui::dialogs {

void collect_locked_project_paths(std::vector<std::string> paths, std::set<std::string>& locked) {
  for (auto& path : paths)
    if (quarn_projects::is_project_locked(path)) locked.insert(std::move(path));
}

}  // namespace quarn_zeph::ui::dialogs

namespace quarn_zeph {

std::vector<std::pair<std::string, bool>> pair_paths_with_check(std::vector<std::string> paths,
                                                                 bool (*check)(std::string_view path)) {
  std::vector<std::pair<std::string, bool>> pairs;
  pairs.reserve(paths.size());
  for (auto& path : paths) {
    const bool answer = check(path);
    pairs.emplace_back(std::move(path), answer);
  }
  return pairs;
}

}  // namespace quarn_zeph
