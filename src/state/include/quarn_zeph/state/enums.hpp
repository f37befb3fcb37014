#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The enumerations the pages of the main window share; one byte each.
namespace quarn_zeph::state {

enum class Page : std::uint8_t {
  GetSetUp = 0,
  Projects = 1,
  Templates = 2,
  Installs = 3,
  Plugins = 4,
  Learn = 5,
  Arcade = 6,
};

// What a frame draws in the main area. A page's surface is its `Page`
// value plus one; `kNoSurface` stands for none where a field allows it.
enum class Surface : std::uint8_t {
  NewProject = 0,
  GetSetUp = 1,
  Projects = 2,
  Templates = 3,
  Installs = 4,
  Plugins = 5,
  Learn = 6,
  Arcade = 7,
};
inline constexpr std::uint8_t kNoSurface = 255;

[[nodiscard]] constexpr Surface surface_of(Page page) {
  return static_cast<Surface>(static_cast<std::uint8_t>(page) + 1);
}

enum class ProjectsColumn : std::uint8_t {
  Title = 0,
  LastModified = 1,
  Version = 2,
  BuildTarget = 3,
  CurrentBranch = 4,
  Favorite = 5,
  VersionControl = 6,
  CloudServices = 7,
};

// The stored keys: "title", "lastModified", "version", "buildTarget",
// "currentBranch", "isFavorite", "isVersionControlConnected", "cloudServices".
[[nodiscard]] std::string_view projects_column_key(ProjectsColumn column);
[[nodiscard]] std::optional<ProjectsColumn> projects_column_for_key(std::string_view key);

// Stored as `themeSource` "light", "dark" and "system".
enum class Theme : std::uint8_t { Light = 0, Dark = 1, System = 2 };

enum class ActivityPanel : std::uint8_t { Downloads = 0, Notifications = 1, Closed = 2 };

}  // namespace quarn_zeph::state
