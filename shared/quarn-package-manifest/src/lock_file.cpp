#include "quarn_package_manifest/lock_file.hpp"

#include "quarn_package_manifest/manifest.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/small_file.hpp"

namespace quarn_package_manifest {

std::optional<std::string> read_lock_versions(const std::filesystem::path& project, std::string_view name) {
  const auto bytes = quarn_store::read_small_file(project / "Packages" / "packages-lock.json");
  if (!bytes) return std::nullopt;
  const auto document = quarn_store::parse_json(decode_text(*bytes));
  if (!document || !document->is_object()) return std::nullopt;
  const quarn_store::Json* deps = quarn_store::find_member(*document, "dependencies");
  if (deps == nullptr || !deps->is_object()) return std::nullopt;
  const quarn_store::Json* entry = quarn_store::find_member(*deps, name);
  if (entry == nullptr || !entry->is_object()) return std::nullopt;
  const quarn_store::Json* version = quarn_store::find_member(*entry, "version");
  if (version == nullptr || !version->is_string()) return std::nullopt;
  return version_from_spec(version->get_ref<const std::string&>(), name);
}

std::string version_from_spec(std::string_view spec, std::string_view name) {
  constexpr std::string_view kPrefix = "file:";
  constexpr std::string_view kSuffix = ".tgz";
  if (spec.size() > 8 && spec.starts_with(kPrefix) && spec.ends_with(kSuffix)) {
    std::string_view path = spec.substr(kPrefix.size(), spec.size() - kPrefix.size() - kSuffix.size());
    if (const std::size_t slash = path.find_last_of("/\\"); slash != std::string_view::npos) {
      path.remove_prefix(slash + 1);
    }
    if (path.size() > name.size() && path.starts_with(name) && path[name.size()] == '-') {
      return std::string(path.substr(name.size() + 1));
    }
  }
  return std::string(spec);
}

}  // namespace quarn_package_manifest
