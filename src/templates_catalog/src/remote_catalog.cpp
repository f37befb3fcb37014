#include "quarn_zeph/templates_catalog/remote_catalog.hpp"

#include "quarn_releases/caches.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_zeph::templates_catalog::remote_catalog {
namespace {

constexpr quarn_releases::CacheDocument kTemplatesCache{kTemplatesCacheKey, kTemplatesCacheVersion,
                                                        kTemplatesCacheCapacity};

}  // namespace

void store_templates_answer(std::string_view key, std::string_view answer) {
  quarn_releases::write_cache_entry(kTemplatesCache, key, answer);
}

std::expected<void, quarn_store::StoreError> put_templates_cache_entry(const std::filesystem::path& directory,
                                                                      quarn_store::Json payload, std::string_view key,
                                                                      std::int64_t now_ms) {
  return quarn_store::update_document(
      directory, kTemplatesCacheKey, [&](std::optional<quarn_store::Json> current) -> quarn_store::ChangeResult {
        return quarn_releases::put_cache_entry(current, kTemplatesCacheVersion, kTemplatesCacheCapacity, key,
                                               std::move(payload), now_ms);
      });
}

}  // namespace quarn_zeph::templates_catalog::remote_catalog
