#pragma once

// Catalog answers kept on disk so that the installs page still has a list
// when the catalog cannot be reached. Each cache is one store document
// {"version": N, "entries": {key: {"cachedAtMs": ms, "payload": answer}}}
// in the "quarn-zeph" folder of the configuration directory. Entries have
// no lifetime: they answer only when the live request fails.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_releases_core/json_value.hpp"
#include "quarn_releases_core/model.hpp"
#include "quarn_releases_core/retries.hpp"

namespace quarn_releases {

using quarn_releases_core::JsonValue;

struct CacheDocument {
  std::string_view key;  // the store key, also the file name
  std::int64_t version;
  std::size_t most_entries;
};

inline constexpr CacheDocument kReleasesCache{"tessivo-releases-cache", 3, 96};
inline constexpr CacheDocument kArchiveCache{"archive-cache", 5, 40};
inline constexpr CacheDocument kDownloadableEditorsCache{"downloadable-editors-cache", 4, 4};
inline constexpr std::string_view kCacheFolder = "quarn-zeph";

// The document with the entry stored under `key` (replacing one of the same
// key in its place). A document of another version starts over; above the
// limit the oldest other entries go (ties by key), never the new one.
JsonValue put_cache_entry(const std::optional<JsonValue>& document, std::int64_t expected_version,
                          std::size_t most_entries, std::string_view key, JsonValue payload, std::int64_t now_ms);
// A copy of the payload under `key` when the document has the expected
// version; the entry's age does not matter.
std::optional<JsonValue> cache_entry_payload(const JsonValue& document, std::int64_t expected_version,
                                             std::string_view key);

// Stores the parsed answer body; a body that does not parse and every
// failure of the write are dropped.
void write_cache_entry(const CacheDocument& cache, std::string_view key, std::string_view body);
// The payload of `key`, or none (no configuration directory, no document,
// another version, no entry).
std::optional<JsonValue> read_cache_entry(const CacheDocument& cache, std::string_view key);

namespace releases {

// The releases cache: the payload written back as compact JSON text.
std::optional<std::string> cached_answer(std::string_view key);
void store_answer(std::string_view key, std::string_view body);

// A list page request's outcome: the page as ReleasesApiResponse text (empty
// when the answer had no usable page), or why there was no answer.
using PageOutcome = std::expected<std::string, quarn_releases_core::RetryFailure>;

inline constexpr std::string_view kPageRefused = "archive page fetch answered a definitive non-2xx";
inline constexpr std::string_view kPageUnanswered = "archive page fetch failed and no cached page answers";

// The live page when it decodes (stored and vouched when it holds a
// release), else the cached page of the key when it holds one.
std::expected<std::vector<quarn_releases_core::model::Release>, std::string> settle_archive_page(
    const PageOutcome& outcome, std::string_view key);

}  // namespace releases
}  // namespace quarn_releases
