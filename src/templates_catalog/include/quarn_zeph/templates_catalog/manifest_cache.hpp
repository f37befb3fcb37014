#pragma once

#include <expected>
#include <filesystem>

#include "quarn_store/error.hpp"
#include "quarn_store/json.hpp"

namespace quarn_zeph::templates_catalog::manifest_cache {

// `template-manifest-cache` in `directory` becomes the whole document given.
[[nodiscard]] std::expected<void, quarn_store::StoreError> write_manifest_cache(const std::filesystem::path& directory,
                                                                              quarn_store::Json document);

}  // namespace quarn_zeph::templates_catalog::manifest_cache
