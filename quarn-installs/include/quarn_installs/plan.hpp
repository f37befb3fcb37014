#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_installs/artifacts.hpp"
#include "quarn_installs/queue.hpp"

// Planning a queued download: which release it stands for and which files
// must be fetched. Runs on a background task; touches no queue state.
namespace quarn_installs::downloads {

struct EditorPlatform {
  std::string platform_arch;  // "x86_64", "arm64" or "unknown"
  std::optional<std::string> revision;
  friend bool operator==(const EditorPlatform&, const EditorPlatform&) = default;
};

struct DownloadPlan {
  std::vector<DownloadArtifact> artifacts;  // the editor first, then modules in selection order
  std::vector<Module> module_tree;
  std::optional<EditorPlatform> editor_platform;
};

// The plan, or the translated text to show. `release_slot` receives a copy
// of the release that was resolved (left alone for templates and when none
// is found).
std::expected<DownloadPlan, std::string> plan_download(const DownloadRequest& request,
                                                       const std::optional<std::string>& architecture,
                                                       const std::optional<std::string>& revision_hash,
                                                       const std::optional<quarn_releases::ManifestSource>& manifest_source,
                                                       const std::optional<Release>& known_release,
                                                       std::optional<Release>& release_slot);

// The `tessivo` value of the current cloud configuration.
std::optional<std::string> release_endpoint();

std::vector<DownloadArtifact> editor_artifacts(const quarn_releases_core::model::Download& download,
                                               const std::vector<std::string>& module_ids);
std::vector<DownloadArtifact> module_artifacts(const std::vector<Module>& tree, const std::vector<std::string>& module_ids);
std::optional<Release> release_with_modules(const std::optional<Release>& release, std::string_view version,
                                            std::string_view architecture, const std::vector<std::string>& module_ids);
void assign_file_names(std::vector<DownloadArtifact>& artifacts, std::string_view version);

}  // namespace quarn_installs::downloads
