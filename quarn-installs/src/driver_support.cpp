#include "quarn_installs/driver_support.hpp"

#include <algorithm>

#include "foundation/unicode_space.hpp"
#include "quarn_download_integrity/digest.hpp"
#include "quarn_download_integrity/integrity.hpp"
#include "quarn_installs/download_source.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_installs {
namespace {

namespace model = quarn_releases_core::model;
namespace integrity = quarn_download_integrity;

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The module tree as the kept record holds it: a JSON array of modules.
quarn_store::Json tree_json(const std::vector<Module>& modules) {
  quarn_store::Json tree = quarn_store::Json::array();
  for (const auto& module : modules) tree.push_back(model::write_json_value(module));
  return tree;
}

// The kept tree read back; absent when it is not an array or an element is
// not a module. The reason is not kept: the caller only needs to know.
std::optional<std::vector<Module>> tree_of(const SavedInstall& saved) {
  if (!saved.modules->is_array()) return std::nullopt;
  std::vector<Module> tree;
  tree.reserve(saved.modules->size());
  for (const auto& element : *saved.modules) {
    auto module = model::read_json_value<Module>(element);
    if (!module) return std::nullopt;
    tree.push_back(std::move(*module));
  }
  return tree;
}

SavedInstall saved_from(const DownloadArtifact& artifact, const downloads::DownloadPlan& plan) {
  SavedInstall saved;
  saved.size_bytes = artifact.size_bytes;
  saved.integrity = artifact.integrity;
  if (plan.editor_platform) {
    saved.architecture = plan.editor_platform->platform_arch;
    saved.short_revision = plan.editor_platform->revision;
  }
  saved.modules = tree_json(plan.module_tree);
  return saved;
}

// A kept download has no URL: its file is already here.
DownloadArtifact kept_artifact(const SavedInstall& saved, std::optional<std::string> module_id) {
  DownloadArtifact artifact;
  artifact.size_bytes = saved.size_bytes;
  artifact.integrity = saved.integrity;
  artifact.module_id = std::move(module_id);
  return artifact;
}

// Whole components: /a/bc is not inside /a/b.
bool strictly_inside(const std::filesystem::path& folder, const std::filesystem::path& file) {
  auto f = file.begin();
  for (const auto& part : folder) {
    if (f == file.end() || *f != part) return false;
    ++f;
  }
  return f != file.end();
}

}  // namespace

std::optional<SavedInstall> saved_install_for_editor(const downloads::DownloadPlan& plan) {
  const auto editor = std::find_if(plan.artifacts.begin(), plan.artifacts.end(),
                                   [](const DownloadArtifact& artifact) { return !artifact.module_id; });
  if (editor == plan.artifacts.end() || !plan.editor_platform) return std::nullopt;
  return saved_from(*editor, plan);
}

std::optional<SavedInstall> saved_install_for_module(const downloads::DownloadPlan& plan, std::string_view module_id) {
  const auto module = std::find_if(plan.artifacts.begin(), plan.artifacts.end(), [&](const DownloadArtifact& artifact) {
    return artifact.module_id && *artifact.module_id == module_id;
  });
  if (module == plan.artifacts.end()) return std::nullopt;
  return saved_from(*module, plan);
}

std::optional<downloads::DownloadPlan> plan_from_saved_install(const SavedInstall& saved) {
  auto tree = tree_of(saved);
  if (!tree) return std::nullopt;
  downloads::DownloadPlan plan;
  plan.artifacts.push_back(kept_artifact(saved, std::nullopt));
  plan.module_tree = std::move(*tree);
  plan.editor_platform = downloads::EditorPlatform{saved.architecture, saved.short_revision};
  return plan;
}

std::optional<downloads::DownloadPlan> plan_from_saved_modules(const std::vector<SavedModuleDownload>& entries) {
  if (entries.empty()) return std::nullopt;
  // Entries of one download carry the same tree; the first one speaks for all.
  auto tree = tree_of(entries.front().saved);
  if (!tree) return std::nullopt;
  downloads::DownloadPlan plan;
  for (const auto& entry : entries) {
    if (!find_module(*tree, entry.module_id)) return std::nullopt;
    plan.artifacts.push_back(kept_artifact(entry.saved, entry.module_id));
  }
  plan.module_tree = std::move(*tree);
  return plan;
}

std::optional<SavedModuleFile> saved_module_file(const DownloadItem& item) {
  if (!item.module_id || item.landed_files.empty() || !item.saved) return std::nullopt;
  return SavedModuleFile{*item.module_id, item.landed_files.front(), *item.saved};
}

bool verify_downloaded_file(const SavedInstall& saved, const std::filesystem::path& file) {
  if (!saved.integrity) return false;
  const std::string_view expected = foundation::trim_unicode_space(*saved.integrity);
  if (expected.empty()) return false;
  // A value without an algorithm in front is a bare MD5 checksum.
  const auto named = integrity::parse_integrity(expected);
  const std::string algorithm(named ? integrity::algorithm_name(*named) : "md5");

  // The file must be the one in the download folder, not whatever a link
  // placed there points at.
  std::error_code error;
  const auto real_file = std::filesystem::canonical(file, error);
  if (error) return false;
  const auto real_folder = std::filesystem::canonical(downloads_dir(), error);
  if (error || !strictly_inside(real_folder, real_file)) return false;
  if (!std::filesystem::is_regular_file(std::filesystem::status(real_file, error)) || error) return false;

  if (!integrity::parse_algorithm(algorithm)) return false;
  const auto digest = integrity::digest::digest_file(algorithm, real_file);
  if (!digest) return false;
  return integrity::verify_file(expected, *digest, algorithm) == integrity::IntegrityCheck::Verified;
}

std::vector<DownloadArtifact> companion_module_artifacts(const std::vector<Module>& modules,
                                                         const std::vector<std::string>& selected,
                                                         const ModuleIdSet& present,
                                                         const std::optional<std::filesystem::path>& target) {
  std::vector<FlatModule> flat;
  flatten_modules(modules, std::nullopt, flat);
  std::vector<DownloadArtifact> artifacts;
  for (const auto& entry : flat) {
    if (!entry.hidden || !entry.parent || !contains(selected, *entry.parent) || contains(selected, entry.id)) continue;
    if (!present.empty() && present.contains(entry.id)) continue;
    const Module* module = find_module(modules, entry.id);
    if (!module || module->url.empty()) continue;
    DownloadArtifact artifact = module_download_artifact(*module);
    artifact.manifest_dir = target ? std::optional<std::string>(target->string()) : std::nullopt;
    artifacts.push_back(std::move(artifact));
  }
  return artifacts;
}

std::vector<std::optional<std::string>> inherited_module_values(
    const std::vector<FlatModule>& flat, const std::vector<std::string>& requested,
    const std::vector<std::pair<std::string, std::string>>& values, const std::vector<DownloadArtifact>& artifacts) {
  std::vector<std::optional<std::string>> inherited;
  inherited.reserve(artifacts.size());
  for (const auto& artifact : artifacts) {
    std::optional<std::string> found;
    std::optional<std::string> id = artifact.module_id;
    for (std::size_t step = 0; id; ++step) {
      const auto value =
          std::find_if(values.begin(), values.end(), [&](const auto& pair) { return pair.first == *id; });
      if (value != values.end()) {
        found = value->second;
        break;
      }
      if (contains(requested, *id)) break;
      const auto entry = std::find_if(flat.begin(), flat.end(), [&](const FlatModule& e) { return e.id == *id; });
      // A parent chain that loops would climb for ever; no chain of the
      // tree is longer than the tree.
      if (entry == flat.end() || step == flat.size()) break;
      id = entry->parent;
    }
    inherited.push_back(std::move(found));
  }
  return inherited;
}

KeptModuleArtifacts drop_installed_module_artifacts(std::vector<DownloadArtifact> artifacts,
                                                    const std::vector<std::string>& requested,
                                                    const ModuleIdSet& installed, bool suppress_positions) {
  KeptModuleArtifacts result;
  result.kept.reserve(artifacts.size());
  for (auto& artifact : artifacts) {
    if (!artifact.module_id || installed.empty() || !installed.contains(*artifact.module_id)) {
      result.kept.push_back(std::move(artifact));
      continue;
    }
    if (!contains(requested, *artifact.module_id)) continue;
    if (!suppress_positions) result.positions.push_back(result.kept.size());
    result.kept.push_back(std::move(artifact));
  }
  return result;
}

bool is_installed_unrequested(const DownloadArtifact& artifact, const ModuleIdSet& installed,
                              const std::vector<std::string>& requested) {
  return artifact.module_id && !installed.empty() && installed.contains(*artifact.module_id) &&
         !contains(requested, *artifact.module_id);
}

}  // namespace quarn_installs
