#include <algorithm>
#include <set>
#include <system_error>

#include "foundation/ascii.hpp"
#include "foundation/unicode_space.hpp"
#include "manifest_edit_lock.hpp"
#include "quarn_package_manifest/lock_file.hpp"
#include "quarn_plugins/version.hpp"
#include "quarn_projects/project_manifest.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/small_file.hpp"

namespace quarn_projects::project_manifest {
namespace {

namespace qpm = quarn_package_manifest;
using quarn_store::Json;

std::expected<void, ChainedError> write_document(const std::filesystem::path& path, const ManifestDocument& document,
                                                 const EditSettings& settings) {
  return write_manifest(path, document.encoding, qpm::to_json_text(document), settings.write);
}

// A package found only through the lock file: its version and whether a
// registry served it.
struct TransitivePackage {
  std::string version;
  bool from_registry = false;
};

std::optional<TransitivePackage> find_transitive(const std::filesystem::path& project, const ManifestDocument& document,
                                                 std::string_view name) {
  const auto bytes = quarn_store::read_small_file(project / "Packages" / "packages-lock.json");
  if (!bytes) return std::nullopt;
  const auto lock = quarn_store::parse_json(qpm::decode_text(*bytes));
  if (!lock || !lock->is_object()) return std::nullopt;
  const Json* locked = quarn_store::find_member(*lock, "dependencies");
  if (locked == nullptr || !locked->is_object()) return std::nullopt;

  // Walks the lock file's graph from the manifest's direct dependencies.
  std::set<std::string, std::less<>> seen;
  std::vector<std::string> stack;
  if (const Json* direct = qpm::dependencies(document)) {
    for (auto it = direct->begin(); it != direct->end(); ++it) {
      if (seen.insert(it.key()).second) stack.push_back(it.key());
    }
  }
  bool found = false;
  while (!stack.empty()) {
    const std::string current = std::move(stack.back());
    stack.pop_back();
    const Json* entry = quarn_store::find_member(*locked, current);
    const Json* own = entry != nullptr ? quarn_store::find_member(*entry, "dependencies") : nullptr;
    if (own == nullptr || !own->is_object()) continue;
    for (auto it = own->begin(); it != own->end(); ++it) {
      if (it.key() == name) found = true;
      if (seen.insert(it.key()).second) stack.push_back(it.key());
    }
  }
  if (!found) return std::nullopt;
  const Json* entry = quarn_store::find_member(*locked, name);
  const Json* version = entry != nullptr ? quarn_store::find_member(*entry, "version") : nullptr;
  if (version == nullptr || !version->is_string()) return std::nullopt;
  const Json* source = quarn_store::find_member(*entry, "source");
  return TransitivePackage{qpm::version_from_spec(version->get_ref<const std::string&>(), name),
                           source != nullptr && source->is_string() && source->get_ref<const std::string&>() == "registry"};
}

// A package folder under Packages with its package.json: the project
// carries the package itself. A name that is not one folder name never is.
bool is_embedded(const std::filesystem::path& project, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return false;
  }
  std::error_code error;
  return std::filesystem::is_regular_file(project / "Packages" / std::string(name) / "package.json", error);
}

// An address compared as the registry sees it: no surrounding white space,
// no trailing slashes, letter case aside.
std::string registry_address_key(std::string_view address) {
  std::string_view trimmed = foundation::trim_unicode_space(address);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  return foundation::ascii_lowercase(trimmed);
}

bool served_by_another_registry(const ManifestDocument& document, std::string_view name, std::string_view official) {
  ScopedRegistryChoice best;
  if (const Json* scoped = quarn_store::find_member(*document.root, "scopedRegistries");
      scoped != nullptr && scoped->is_array()) {
    for (const Json& entry : *scoped) best = prefer_scoped_registry(name, std::move(best), entry);
  }
  const Json* address = best.entry->is_null() ? quarn_store::find_member(*document.root, "registry")
                                              : quarn_store::find_member(*best.entry, "url");
  if (address == nullptr || !address->is_string()) return false;
  return registry_address_key(address->get_ref<const std::string&>()) != registry_address_key(official);
}

bool is_name_lead(char c) { return (c >= 'a' && c <= 'z') || foundation::is_ascii_digit(c); }

}  // namespace

std::expected<bool, ChainedError> ensure_dependency(const std::filesystem::path& project, std::string_view name,
                                                    std::string_view version, const EditSettings& settings) {
  const std::filesystem::path path = manifest_path(project);
  const detail::ManifestEditLock lock(path);
  auto document = read_manifest(path);
  if (!document) return std::unexpected(std::move(document.error()));

  const Json* pin = qpm::dependency_value(*document, name);
  if (pin == nullptr) {
    qpm::add_dependency(*document, name, version);
    if (auto written = write_document(path, *document, settings); !written) return std::unexpected(written.error());
    return true;
  }
  if (!pin->is_string()) {
    return std::unexpected(ChainedError::message("the " + std::string(name) + " pin is not a version string"));
  }
  const auto order = quarn_plugins::version::compare_strings(pin->get_ref<const std::string&>(), version);
  if (!order) return std::unexpected(ChainedError::message("the " + std::string(name) + " pin is not a valid version"));
  if (*order >= 0) return false;
  // Only the version text changes, so the layout the editor wrote stays.
  const auto edited = qpm::replace_dependency_version(document->text, name, version);
  if (!edited) return false;
  if (auto written = write_manifest(path, document->encoding, *edited, settings.write); !written) {
    return std::unexpected(written.error());
  }
  return true;
}

std::expected<bool, ChainedError> remove_dependency(const std::filesystem::path& project, std::string_view name,
                                                    const EditSettings& settings) {
  const std::filesystem::path path = manifest_path(project);
  const detail::ManifestEditLock lock(path);
  auto document = read_manifest(path);
  if (!document) return std::unexpected(std::move(document.error()));
  if (qpm::dependency_value(*document, name) == nullptr) return false;
  qpm::remove_dependency(*document, name);
  if (auto written = write_document(path, *document, settings); !written) return std::unexpected(written.error());
  return true;
}

std::expected<std::vector<std::string>, ChainedError> missing_dependencies(const std::filesystem::path& project,
                                                                          const std::vector<std::string>& names) {
  auto document = read_manifest(manifest_path(project));
  if (!document) return std::unexpected(std::move(document.error()));
  std::vector<std::string> missing;
  for (const std::string& name : names) {
    if (!qpm::has_dependency(*document, name)) missing.push_back(name);
  }
  return missing;
}

std::expected<std::vector<std::string>, ChainedError> add_missing_dependencies(
    const std::filesystem::path& project, const std::vector<std::pair<std::string, std::string>>& pairs,
    const EditSettings& settings) {
  const std::filesystem::path path = manifest_path(project);
  const detail::ManifestEditLock lock(path);
  auto document = read_manifest(path);
  if (!document) return std::unexpected(std::move(document.error()));
  std::vector<const std::pair<std::string, std::string>*> missing;
  for (const auto& pair : pairs) {
    if (!qpm::has_dependency(*document, pair.first)) missing.push_back(&pair);
  }
  std::vector<std::string> added;
  if (missing.empty()) return added;
  for (const auto* pair : missing) {
    qpm::add_dependency(*document, pair->first, pair->second);
    added.push_back(pair->first);
  }
  if (auto written = write_document(path, *document, settings); !written) return std::unexpected(written.error());
  return added;
}

std::expected<std::vector<std::string>, ChainedError> ensure_minimum_packages(
    const std::filesystem::path& project, const std::vector<PackageRequest>& requests, const EditSettings& settings) {
  const std::filesystem::path path = manifest_path(project);
  const detail::ManifestEditLock lock(path);
  auto document = read_manifest(path);
  if (!document) return std::unexpected(std::move(document.error()));

  std::vector<std::string> changed;
  for (const PackageRequest& request : requests) {
    const Json* deps = qpm::dependencies(*document);
    const Json* direct = deps != nullptr ? quarn_store::find_member(*deps, request.name) : nullptr;
    std::optional<TransitivePackage> transitive;
    if (direct == nullptr) transitive = find_transitive(project, *document, request.name);

    std::string current;
    bool from_registry = false;
    if (is_embedded(project, request.name)) {
      // The project carries the package itself: nothing to raise.
    } else if (direct != nullptr) {
      if (direct->is_string()) {
        current = direct->get<std::string>();
        from_registry = true;
      }
    } else if (transitive) {
      current = transitive->version;
      from_registry = transitive->from_registry;
    } else {
      qpm::add_dependency(*document, request.name, request.version);
      changed.push_back(request.name);
      continue;
    }

    if (served_by_another_registry(*document, request.name, settings.official_registry)) continue;
    if (!request.minimum || !from_registry) continue;
    const auto order = quarn_plugins::version::compare_strings(current, *request.minimum);
    if (order && *order < 0) {
      qpm::add_dependency(*document, request.name, *request.minimum);
      changed.push_back(request.name);
    }
  }
  if (!changed.empty()) {
    if (auto written = write_document(path, *document, settings); !written) return std::unexpected(written.error());
  }
  return changed;
}

bool is_valid_package_name(std::string_view name) {
  if (name.empty() || name.size() > 214) return false;
  const bool characters_allowed = std::all_of(name.begin(), name.end(), [](char c) {
    return is_name_lead(c) || c == '-' || c == '.' || c == '_';
  });
  if (!characters_allowed) return false;
  if (!is_name_lead(name.front()) || !is_name_lead(name.back())) return false;
  return name.find('.') != std::string_view::npos && name.find("..") == std::string_view::npos;
}

ScopedRegistryChoice prefer_scoped_registry(std::string_view name, ScopedRegistryChoice best, const Json& entry) {
  if (!entry.is_object()) return best;
  const Json* scopes = quarn_store::find_member(entry, "scopes");
  if (scopes == nullptr || !scopes->is_array() || scopes->empty()) return best;
  std::optional<std::size_t> score;
  for (const Json& scope : *scopes) {
    if (!scope.is_string()) continue;
    const std::string& text = scope.get_ref<const std::string&>();
    const bool matches = name == text || (name.size() > text.size() && name.starts_with(text) && name[text.size()] == '.');
    if (matches && (!score || text.size() > *score)) score = text.size();
  }
  if (!score) return best;
  // On equally long scopes the later entry wins.
  if (*score >= best.score) return ScopedRegistryChoice{*score, entry};
  return best;
}

}  // namespace quarn_projects::project_manifest
