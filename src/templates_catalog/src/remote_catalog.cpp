#include "quarn_zeph/templates_catalog/remote_catalog.hpp"

#include "quarn_releases/caches.hpp"

namespace quarn_zeph::templates_catalog::remote_catalog {
namespace {

constexpr quarn_releases::CacheDocument kTemplatesCache{"templates-cache", 2, 24};

}  // namespace

void store_templates_answer(std::string_view key, std::string_view answer) {
  quarn_releases::write_cache_entry(kTemplatesCache, key, answer);
}

}  // namespace quarn_zeph::templates_catalog::remote_catalog
