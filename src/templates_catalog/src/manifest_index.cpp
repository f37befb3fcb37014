// The manifest cache index: loaded once per process from
// `template-manifest-cache` and kept in memory behind one mutex.

#include <algorithm>
#include <limits>
#include <mutex>

#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_zeph/templates_catalog/manifest_cache.hpp"

namespace quarn_zeph::templates_catalog::manifest_cache {
namespace {

using quarn_store::Json;

std::optional<std::uint64_t> unsigned_member(const Json& object, std::string_view name) {
  const Json* value = quarn_store::find_member(object, name);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}

// A fraction, a value beyond the signed 64-bit range or anything else: 0.
std::int64_t last_used(const Json& object) {
  const Json* value = quarn_store::find_member(object, "lastUsedMs");
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    return number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0
                                                                                            : static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return 0;
}

}  // namespace

ManifestIndex parse_index(const std::optional<quarn_store::JsonBox>& boxed) {
  ManifestIndex index;
  if (!boxed) return index;
  const Json& document = **boxed;
  if (!document.is_object()) return index;
  const Json* version = quarn_store::find_member(document, "version");
  if (version == nullptr || !version->is_number_integer() || version->get<std::int64_t>() != 1) return index;
  const Json* entries = quarn_store::find_member(document, "entries");
  if (entries == nullptr || !entries->is_object()) return index;
  // Document order, so that entries of equal age go in a stable order.
  std::vector<std::pair<std::string, ManifestCacheEntry>> kept;
  for (const auto& [path, value] : entries->items()) {
    if (!value.is_object()) continue;
    const auto size = unsigned_member(value, "size");
    const auto modified = unsigned_member(value, "modifiedNs");
    const Json* manifest = quarn_store::find_member(value, "manifest");
    if (!size || !modified || manifest == nullptr || !(manifest->is_object() || manifest->is_null())) continue;
    ManifestCacheEntry entry{*size, *modified, std::nullopt, last_used(value)};
    if (manifest->is_object()) entry.manifest = quarn_store::JsonBox(*manifest);
    kept.emplace_back(path, std::move(entry));
  }
  if (kept.size() > kManifestIndexLimit) {
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.second.lastUsedMs < b.second.lastUsedMs; });
    kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kManifestIndexLimit));
  }
  for (auto& [path, entry] : kept) index.entries.insert_or_assign(std::move(path), std::move(entry));
  return index;
}

ManifestIndex load_index() {
  const auto config_dir = quarn_store::app_config_dir();
  if (!config_dir) return {};
  auto document = quarn_store::read_document_value(*config_dir / "quarn-zeph", "template-manifest-cache");
  if (!document) return parse_index(std::nullopt);
  return parse_index(quarn_store::JsonBox(std::move(*document)));
}

void with_index(const std::function<void(ManifestIndex& index)>& use) {
  static std::mutex mutex;
  static std::once_flag loaded;
  static ManifestIndex* index = nullptr;
  std::call_once(loaded, [] { index = new ManifestIndex(load_index()); });  // lives as long as the process
  std::lock_guard lock(mutex);
  use(*index);
}

}  // namespace quarn_zeph::templates_catalog::manifest_cache
