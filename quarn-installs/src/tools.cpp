#include "quarn_installs/tools.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <string_view>

#include "foundation/utf8.hpp"
#include "quarn_cloud_config/local_config.hpp"
#include "quarn_installs/seam.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_installs {
namespace {

constexpr std::string_view kVisualStudioCode = "visualstudiocode";

constexpr std::array<std::string_view, 4> kFixedCandidates = {
    "/usr/bin/code",
    "/usr/share/code/bin/code",
    "/snap/bin/code",
    "/usr/bin/code-insiders",
};

bool status_of(const std::filesystem::path& path, struct stat& status) {
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_vscode() {
  std::vector<std::filesystem::path> candidates(kFixedCandidates.begin(), kFixedCandidates.end());
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    candidates.push_back(std::filesystem::path(home) / ".local/bin/code");
  }
  // Any object at a fixed place counts: these are where packages put it.
  for (const auto& candidate : candidates) {
    struct stat status {};
    if (status_of(candidate, status)) return candidate;
  }
  return find_vscode_on_path();
}

std::optional<std::filesystem::path> find_vscode_on_path() {
  const char* path = std::getenv("PATH");
  if (path == nullptr || !foundation::is_valid_utf8(path)) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / "code";
    struct stat status {};
    if (status_of(candidate, status) && S_ISREG(status.st_mode)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

ToolEnvironment detect_tools() {
  ToolEnvironment environment;
  if (find_vscode()) environment.tool_ids.insert(std::string(kVisualStudioCode));
  return environment;
}

std::set<std::string> present_module_ids(const ToolEnvironment& environment,
                                         const std::vector<quarn_releases_core::model::Module>& /*tree*/) {
  return environment.tool_ids;
}

bool visual_studio_download_disabled() {
  const auto config = quarn_store::app_config_dir();
  if (!config) return false;
  const quarn_cloud_config::ServicesConfig services = install_seam::services_config();
  const quarn_store::Json& machine = *services.document;
  return quarn_cloud_config::local_config::local_policy(*config, machine.is_null() ? nullptr : &machine)
      .quarnDisableVisualStudioDownload;
}

}  // namespace quarn_installs
