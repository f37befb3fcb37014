#include <algorithm>
#include <set>

#include "log_targets.hpp"
#include "foundation/ascii.hpp"
#include "foundation/log.hpp"
#include "quarn_cloud_config/urls.hpp"
#include "quarn_download_plan/naming.hpp"
#include "quarn_i18n/i18n.hpp"
#include "quarn_installs/download_source.hpp"
#include "quarn_installs/file_names.hpp"
#include "quarn_installs/plan.hpp"
#include "quarn_installs/seam.hpp"
#include "foundation/debug_text.hpp"
#include "quarn_releases/local_manifest.hpp"
#include "quarn_releases/manifest_url.hpp"
#include "quarn_releases_core/download_urls.hpp"
#include "quarn_store/case.hpp"
#include "text.hpp"

namespace quarn_installs::downloads {
namespace {

using quarn_releases_core::model::Download;

constexpr foundation::log::Target kLogTarget = log_targets::kDownloads;

void log_info(const std::string& message) { foundation::log::info(kLogTarget, message); }

bool blank(const std::optional<std::string>& text) { return !text || quarn_installs::blank(*text); }

bool safe_version(std::string_view version) {
  return !version.empty() && std::all_of(version.begin(), version.end(),
                                         [](char c) { return foundation::is_ascii_alnum(c) || c == '.' || c == '-'; });
}

const Download* linux_download(const Release& release, std::string_view architecture) {
  for (const auto& download : release.downloads) {
    if (download.platform == "LINUX" && download.architecture == architecture) return &download;
  }
  return nullptr;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

std::string failure(std::string_view key) { return quarn_i18n::translate(key); }

}  // namespace

std::optional<std::string> release_endpoint() { return quarn_cloud_config::current_cloud_config().get_str("tessivo"); }

std::optional<Release> release_with_modules(const std::optional<Release>& release, std::string_view version,
                                            std::string_view architecture, const std::vector<std::string>& module_ids) {
  if (!release || release->version != version) return std::nullopt;
  const auto* download = linux_download(*release, architecture);
  if (download == nullptr || download->modules.empty()) return std::nullopt;
  for (const auto& id : module_ids) {
    if (find_module(download->modules, id) == nullptr) return std::nullopt;
  }
  return release;
}

std::vector<DownloadArtifact> module_artifacts(const std::vector<Module>& tree, const std::vector<std::string>& module_ids) {
  std::vector<FlatModule> entries;
  flatten_modules(tree, std::nullopt, entries);
  std::vector<DownloadArtifact> artifacts;
  for (const auto& entry : select_modules(entries, module_ids)) {
    const auto* module = find_module(tree, entry.id);
    if (module == nullptr || module->url.empty()) continue;
    artifacts.push_back(module_download_artifact(*module));
  }
  return artifacts;
}

std::vector<DownloadArtifact> editor_artifacts(const Download& download, const std::vector<std::string>& module_ids) {
  DownloadArtifact editor;
  if (download.downloadSize) editor.size_bytes = quarn_releases_core::digital_value_bytes(*download.downloadSize);
  auto [chosen, catalog] = download_source::resolve_source(download.url, download_source::DownloadKind::Editor);
  if (chosen != catalog) editor.fallback_url = std::move(catalog);
  editor.url = std::move(chosen);
  if (!blank(download.integrity)) editor.integrity = download.integrity;
  std::vector<DownloadArtifact> artifacts{std::move(editor)};
  auto modules = module_artifacts(download.modules, module_ids);
  artifacts.insert(artifacts.end(), std::make_move_iterator(modules.begin()), std::make_move_iterator(modules.end()));
  return artifacts;
}

void assign_file_names(std::vector<DownloadArtifact>& artifacts, std::string_view version) {
  std::set<std::string> taken;
  for (auto& artifact : artifacts) {
    const std::string default_name = artifact_file_name(artifact, version);
    std::string name = default_name;
    // Names that differ only in letter case, in any script, would land on the
    // same file on a case-insensitive disk.
    while (taken.contains(quarn_store::lowercase_full(name))) name = quarn_download_plan::naming::numbered_name(name);
    if (name != default_name) artifact.file_name = name;
    taken.insert(quarn_store::lowercase_full(name));
  }
}

std::expected<DownloadPlan, std::string> plan_download(const DownloadRequest& request,
                                                       const std::optional<std::string>& architecture,
                                                       const std::optional<std::string>& revision_hash,
                                                       const std::optional<quarn_releases::ManifestSource>& manifest_source,
                                                       const std::optional<Release>& known_release,
                                                       std::optional<Release>& release_slot) {
  if (const auto* t = std::get_if<TemplateRequest>(&request)) {
    if (manifest_source) return std::unexpected(failure("common:SOMETHING_WENT_WRONG"));
    if (t->template_download.url.empty()) return std::unexpected(failure("download:STATE_FAILED"));
    DownloadArtifact artifact;
    if (t->template_download.size != 0) artifact.size_bytes = t->template_download.size;
    artifact.url = t->template_download.url;
    artifact.integrity = t->template_download.integrity;
    return DownloadPlan{{std::move(artifact)}, {}, std::nullopt};
  }

  const bool editor_request = std::holds_alternative<EditorRequest>(request);
  const std::string& version = request_version(request);
  const auto& ids = request_module_ids(request);
  const std::string wanted_arch = architecture.value_or("X86_64");

  if (!safe_version(version)) {
    log_info("rejected an unsafe release version: " + foundation::debug_quoted(version));
    return std::unexpected(failure("common:SOMETHING_WENT_WRONG"));
  }

  std::optional<Release> release;
  std::optional<std::string> revision;
  const auto offers_wanted_download = [&](const std::optional<Release>& r) {
    return r && r->version == version && linux_download(*r, wanted_arch) != nullptr;
  };
  if (!editor_request) release = release_with_modules(known_release, version, wanted_arch, ids);
  bool custom_failed = false;
  if (!release && manifest_source) {
    if (offers_wanted_download(known_release)) {
      release = known_release;
    } else {
      const bool allow_local = quarn_releases::manifest_url::is_file_url(manifest_source->url) &&
                               quarn_installs::internal_download_features();
      // The source's revision is the link changeset the manifest must match.
      const std::optional<std::string> changeset =
          manifest_source->revision.empty() ? std::nullopt : std::optional<std::string>(manifest_source->revision);
      release = quarn_releases::custom_release_for_download(manifest_source->url, manifest_source->version, changeset,
                                                            wanted_arch, allow_local);
      if (release) release->version = version;
      custom_failed = !release;
    }
    if (release) revision = manifest_source->revision;
  }
  if (!release && !custom_failed && !manifest_source && revision_hash) {
    release = quarn_releases::resolve_release(quarn_releases_core::download_base_url(version), version, *revision_hash,
                                              wanted_arch, true);
    if (release) revision = revision_hash;
  }
  if (!release && !custom_failed) release = release_with_modules(known_release, version, wanted_arch, ids);
  if (!release && !custom_failed) {
    const auto endpoint = release_endpoint();
    auto vouched = editor_request && ids.empty() ? quarn_releases::vouched_editor_release(endpoint, version, wanted_arch)
                                                 : quarn_releases::vouched_release(endpoint, version, wanted_arch);
    if (vouched && vouched->vouches_for_no_install) {
      log_info("ignored the offline cache's release for " + version + ": it vouches for no install");
    } else if (vouched) {
      release = std::move(vouched->release);
    }
  }
  if (!release && !custom_failed && editor_request && offers_wanted_download(known_release)) release = known_release;

  if (!release) {
    log_info("release catalog fetch returned nothing for " + version);
    return std::unexpected(failure(install_seam::sample_online_now() ? "common:SOMETHING_WENT_WRONG"
                                                                     : "common:OFFLINE_CHECK_INTERNET_CONNECTION"));
  }
  release_slot = *release;

  if (release->downloads.empty())
    return std::unexpected(quarn_i18n::translate_with_args("install:ERROR_NO_DOWNLOAD_FOR_PLATFORM", {{"version", version}}));
  const Download* download = linux_download(*release, wanted_arch);
  if (download == nullptr) download = &release->downloads.front();
  if (architecture && !(download->platform == "LINUX" && foundation::ascii_iequals(download->architecture, *architecture))) {
    return std::unexpected(quarn_i18n::translate_with_args("install:ERROR_NO_DOWNLOAD_FOR_ARCHITECTURE",
                                                           {{"architecture", *architecture}, {"version", version}}));
  }

  std::vector<std::string> missing;
  for (const auto& id : ids) {
    if (find_module(download->modules, id) == nullptr) missing.push_back(id);
  }

  DownloadPlan plan;
  if (editor_request) {
    if (download->url.empty()) {
      log_info("matched download for " + version + " publishes no installer URL");
      return std::unexpected(
          quarn_i18n::translate_with_args("install:ERROR_NO_DOWNLOAD_FOR_PLATFORM", {{"version", version}}));
    }
  }
  if (!missing.empty()) {
    log_info("modules picked for " + version + " are not in its module tree: [" + joined(missing) + "]");
    return std::unexpected(quarn_i18n::translate_with_args("download:ERROR_DOWNLOAD_COMPONENT_FAIL",
                                                           {{"componentsListing", joined(missing)}}));
  }
  if (editor_request) {
    plan.artifacts = editor_artifacts(*download, ids);
    plan.editor_platform = EditorPlatform{arch_platform_name(download->architecture), revision};
  } else {
    plan.artifacts = module_artifacts(download->modules, ids);
    if (plan.artifacts.empty()) {
      std::vector<std::string> names;
      for (const auto& id : ids) {
        const auto* module = find_module(download->modules, id);
        names.push_back(module != nullptr && !module->name.empty() ? module->name : id);
      }
      return std::unexpected(quarn_i18n::translate_with_args("download:ERROR_DOWNLOAD_COMPONENT_FAIL",
                                                             {{"componentsListing", joined(names)}}));
    }
  }
  assign_file_names(plan.artifacts, version);
  plan.module_tree = download->modules;

  if (manifest_source && quarn_releases::manifest_url::is_file_url(manifest_source->url) &&
      quarn_installs::internal_download_features()) {
    if (const auto folder = quarn_releases::local_manifest::local_manifest_dir(manifest_source->url, true)) {
      for (auto& artifact : plan.artifacts) artifact.manifest_dir = folder->string();
    }
  }
  return plan;
}

}  // namespace quarn_installs::downloads
