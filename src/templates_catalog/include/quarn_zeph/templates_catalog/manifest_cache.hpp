#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quarn_store/error.hpp"
#include "quarn_store/json.hpp"

namespace quarn_zeph::templates_catalog::manifest_cache {

// `template-manifest-cache` in `directory` becomes the whole document given.
[[nodiscard]] std::expected<void, quarn_store::StoreError> write_manifest_cache(const std::filesystem::path& directory,
                                                                              quarn_store::Json document);

// An archive's cached package manifest and the archive's size and time when
// it was read.
struct ManifestCacheEntry {
  std::uint64_t size = 0;
  std::uint64_t modifiedNs = 0;
  std::optional<quarn_store::JsonBox> manifest;  // none: the archive had none
  std::int64_t lastUsedMs = 0;
};

// The in-memory index of `template-manifest-cache`.
struct ManifestIndex {
  std::unordered_map<std::string, ManifestCacheEntry> entries;
  bool changed = false;
};

// The index kept: at most this many entries after loading.
inline constexpr std::size_t kManifestIndexLimit = 2048;

// The index of a document: empty unless it is an object with the integer
// version 1 and an object of entries; unusable entries are left out and the
// least recently used ones go beyond the limit.
ManifestIndex parse_index(const std::optional<quarn_store::JsonBox>& document);

// The index of the configuration directory's document.
ManifestIndex load_index();

// Runs `use` on the process-wide index, loaded at its first use (once, also
// when several threads arrive together), under its mutex.
void with_index(const std::function<void(ManifestIndex& index)>& use);

}  // namespace quarn_zeph::templates_catalog::manifest_cache

namespace quarn_zeph::templates_catalog {

// The cached answer of the template registry for the request `key`, as JSON
// text; none when there is none (no configuration directory, no document,
// another version, no entry).
std::optional<std::string> cached_registry_payload(std::string_view key);

}  // namespace quarn_zeph::templates_catalog
