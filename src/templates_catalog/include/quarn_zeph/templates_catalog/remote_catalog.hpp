#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "quarn_store/error.hpp"
#include "quarn_store/json.hpp"

namespace quarn_zeph::templates_catalog::remote_catalog {

inline constexpr std::string_view kTemplatesCacheKey = "templates-cache";
inline constexpr std::int64_t kTemplatesCacheVersion = 2;
inline constexpr std::size_t kTemplatesCacheCapacity = 24;

// Records an answer of the template registry (one that parsed and held an
// item) in `templates-cache`; an answer that is not JSON and every failure
// are dropped.
void store_templates_answer(std::string_view key, std::string_view answer);

// One locked pass on `templates-cache` in `directory` that puts the payload
// under `key`, recorded at `now_ms`.
[[nodiscard]] std::expected<void, quarn_store::StoreError> put_templates_cache_entry(
    const std::filesystem::path& directory, quarn_store::Json payload, std::string_view key, std::int64_t now_ms);

}  // namespace quarn_zeph::templates_catalog::remote_catalog
