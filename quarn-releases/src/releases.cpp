#include "quarn_releases/releases.hpp"

#include "quarn_releases/urls.hpp"

namespace quarn_releases {

std::optional<Release> custom_release(std::string_view, std::string_view, std::string_view, std::string_view, bool) {
  return std::nullopt;
}

std::optional<VouchedRelease> vouched_editor_release(const std::optional<std::string>&, std::string_view,
                                                     std::string_view) {
  return std::nullopt;
}

std::optional<VouchedRelease> vouched_release(const std::optional<std::string>&, std::string_view, std::string_view) {
  return std::nullopt;
}

std::optional<std::filesystem::path> local_manifest_dir_for(std::string_view location, bool permitted) {
  if (!permitted || !is_file_url(location)) return std::nullopt;
  const auto path = file_url_to_path(location);
  if (!path) return std::nullopt;
  const auto folder = std::filesystem::path(*path).parent_path();
  if (folder.empty()) return std::nullopt;
  return folder;
}

}  // namespace quarn_releases
