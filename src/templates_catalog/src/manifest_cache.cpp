#include "quarn_zeph/templates_catalog/manifest_cache.hpp"

#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_zeph::templates_catalog::manifest_cache {

std::expected<void, quarn_store::StoreError> write_manifest_cache(const std::filesystem::path& directory,
                                                                quarn_store::Json document) {
  return quarn_store::write_document(directory, "template-manifest-cache", std::move(document));
}

}  // namespace quarn_zeph::templates_catalog::manifest_cache
