#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which inherited variables belong to a foreign AppImage and must not reach
// children (or, at start-up, the program itself).
namespace quarn_proc::appimage_env {

struct AppImageScrub {
  std::vector<std::string> removed_variables;  // in the fixed order APPIMAGE, APPDIR, OWD, XDG_CACHE_HOME, XDG_DATA_DIRS, GSETTINGS_BACKEND
  std::vector<std::string> foreign_data_dirs;
  std::optional<std::string> filtered_data_dirs;
  bool empty() const { return removed_variables.empty() && !filtered_data_dirs; }
};

// The process-wide decision, computed once on first use.
const AppImageScrub& scrub();

// The decision for an executable path and an environment snapshot (pure).
AppImageScrub compute_scrub(std::string_view executable, const std::map<std::string, std::string>& environment);

// The warning written once when something was judged foreign, or "" when nothing was.
std::string scrub_log_message(const AppImageScrub& scrub);

std::string normalize(std::string_view path);
bool lies_within(std::string_view path, std::string_view root);
bool is_foreign(std::string_view path, const std::optional<std::string>& own_root,
                const std::optional<std::string>& foreign_root);

std::string owned_path(std::string_view path);

}  // namespace quarn_proc::appimage_env
