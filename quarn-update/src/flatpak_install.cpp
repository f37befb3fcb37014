#include "quarn_update/flatpak_install.hpp"

namespace quarn_update::flatpak_install {
namespace {

constexpr std::string_view kSystemApps = "/var/lib/flatpak/app/";
constexpr std::string_view kUserApps = "/.local/share/flatpak/app/";

std::optional<std::string_view> app_path(std::string_view info) {
  while (!info.empty()) {
    const std::size_t end = info.find('\n');
    std::string_view line = info.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("app-path=")) return line.substr(9);
    if (end == std::string_view::npos) break;
    info.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> install_scope(std::string_view flatpak_info, std::optional<std::string_view> home) {
  const auto path = app_path(flatpak_info);
  if (!path || path->empty()) return std::nullopt;
  if (home) {
    std::string_view folder = *home;
    while (folder.ends_with('/')) folder.remove_suffix(1);
    // A home folder of "/" (or none left) marks no user installation.
    if (!folder.empty() && path->starts_with(std::string(folder) + std::string(kUserApps))) return "--user";
  }
  if (path->starts_with(kSystemApps)) return "--system";
  return std::nullopt;
}

}  // namespace quarn_update::flatpak_install
