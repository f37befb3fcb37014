#include <algorithm>
#include <array>

#include "foundation/ascii.hpp"
#include "quarn_download_integrity/integrity.hpp"
#include "quarn_installs/file_names.hpp"
#include "quarn_installs/module_install.hpp"
#include "quarn_installs/module_tree.hpp"
#include "quarn_installs/modules_release.hpp"
#include "quarn_store/json_library.hpp"
#include "text.hpp"

namespace quarn_installs {
namespace {

using quarn_releases_core::model::Module;

constexpr std::array<std::string_view, 4> kDownloadableExtensions = {"xz", "po", "pkg", "zip"};

// A "language-<code>" module is stored as "<code>.po", whatever its url says.
std::string candidate_file_name(const Module& module, std::string_view url) {
  constexpr std::string_view kLanguage = "language-";
  if (module.id.starts_with(kLanguage) && module.id.size() > kLanguage.size()) {
    return module.id.substr(kLanguage.size()) + ".po";
  }
  return default_file_name(url, "");
}

bool integrity_reads(const std::optional<std::string>& integrity) {
  if (!integrity || blank(*integrity)) return false;
  namespace integrity_lib = quarn_download_integrity;
  const auto algorithm = integrity_lib::parse_integrity(*integrity).value_or(integrity_lib::DigestAlgorithm::Md5);
  return integrity_lib::normalize_expected_digest(*integrity, integrity_lib::algorithm_name(algorithm)).has_value();
}

bool has_downloadable_extension(std::string_view name) {
  name = name.substr(0, name.find_first_of("#?"));
  const std::string lowered = foundation::ascii_lowercase(name);
  const auto dot = lowered.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string_view extension = std::string_view(lowered).substr(dot + 1);
  return std::find(kDownloadableExtensions.begin(), kDownloadableExtensions.end(), extension) !=
         kDownloadableExtensions.end();
}

bool candidate_passes(const Module& module) {
  const std::string url = trimmed(module.url);
  // A module without a download of its own is a group whose members carry
  // the downloads.
  if (url.empty()) return !module.subModules.empty();
  const std::string name = candidate_file_name(module, url);
  if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") return false;
  if (!integrity_reads(module.integrity)) return false;
  if (!module.downloadSize || quarn_releases_core::digital_value_bytes(*module.downloadSize) == 0) return false;
  if (!module.destination || blank(*module.destination)) return false;
  if (!has_downloadable_extension(name)) return false;
  std::optional<std::string> rename_from;
  std::optional<std::string> rename_to;
  if (module.extractedPathRename) {
    rename_from = module.extractedPathRename->from;
    rename_to = module.extractedPathRename->to;
  }
  // The installer judges the stored name, so a language file is placed as
  // the .po file it is saved as.
  return install_exec::module_is_placeable(name, module.destination, rename_from, rename_to);
}

}  // namespace

bool modules_downloadable(const std::vector<Module>& modules, const std::vector<std::string>& selected,
                          const std::set<std::string>& present) {
  if (selected.empty()) return false;
  for (const auto& id : selected) {
    if (find_module(modules, id) == nullptr) return false;
  }
  std::vector<FlatModule> flat;
  flatten_modules(modules, std::nullopt, flat);
  std::vector<const Module*> candidates;
  for (const auto& entry : select_modules(flat, selected)) {
    // A module the editor already has is fetched again only when chosen.
    const bool chosen = std::find(selected.begin(), selected.end(), entry.id) != selected.end();
    if (present.contains(entry.id) && !chosen) continue;
    if (const Module* module = find_module(modules, entry.id)) candidates.push_back(module);
  }
  const bool any_download =
      std::any_of(candidates.begin(), candidates.end(), [](const Module* module) { return !blank(module->url); });
  if (!any_download) return false;
  return std::all_of(candidates.begin(), candidates.end(), [](const Module* module) { return candidate_passes(*module); });
}

std::optional<quarn_releases_core::model::Release> modules_release(const std::string& version,
                                                                   const std::string& architecture,
                                                                   const std::vector<Module>& modules,
                                                                   const std::vector<std::string>& selected,
                                                                   const std::set<std::string>& present) {
  namespace model = quarn_releases_core::model;
  if (!modules_downloadable(modules, selected, present)) return std::nullopt;
  quarn_store::Json tree = quarn_store::Json::array();
  for (const auto& module : modules) tree.push_back(model::write_json_value(module));
  quarn_store::Json download = quarn_store::Json::object();
  download["platform"] = "LINUX";
  download["architecture"] = architecture;
  download["modules"] = std::move(tree);
  quarn_store::Json release = quarn_store::Json::object();
  release["version"] = version;
  release["downloads"] = quarn_store::Json::array({std::move(download)});
  auto read = model::read_json_value<model::Release>(release);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace quarn_installs
