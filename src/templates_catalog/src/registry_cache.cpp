// The template registry's last answers, for requests that get no usable one.

#include "quarn_releases/caches.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_zeph/templates_catalog/manifest_cache.hpp"

namespace quarn_zeph::templates_catalog {

std::optional<std::string> cached_registry_payload(std::string_view key) {
  // Reads never prune, so the entry limit plays no part here.
  static constexpr quarn_releases::CacheDocument kTemplatesCache{"templates-cache", 2, 0};
  auto payload = quarn_releases::read_cache_entry(kTemplatesCache, key);
  if (!payload) return std::nullopt;
  return quarn_store::to_json_text(*payload);
}

}  // namespace quarn_zeph::templates_catalog
