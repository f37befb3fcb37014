#include "quarn_releases/caches.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "quarn_releases/vouched.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_releases {
namespace {

namespace fs = std::filesystem;

// A JSON integer within the signed 64-bit range; 3.0, 3e0 and "3" are not.
std::optional<std::int64_t> signed_integer(const JsonValue* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return value->get<std::int64_t>();
}

bool version_matches(const JsonValue& document, std::int64_t expected) {
  return signed_integer(quarn_store::find_member(document, "version")) == expected;
}

std::optional<fs::path> cache_folder() {
  auto config_dir = quarn_store::app_config_dir();
  if (!config_dir) return std::nullopt;
  return *config_dir / kCacheFolder;
}

std::int64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace

JsonValue put_cache_entry(const std::optional<JsonValue>& document, std::int64_t expected_version,
                          std::size_t most_entries, std::string_view key, JsonValue payload, std::int64_t time_ms) {
  JsonValue cache = document && document->is_object() ? *document : JsonValue::object();
  const bool matches = version_matches(cache, expected_version);
  std::optional<JsonValue> taken = quarn_store::swap_remove_member(cache, "entries");
  JsonValue entries = matches && taken && taken->is_object() ? std::move(*taken) : JsonValue::object();

  JsonValue entry = JsonValue::object();
  entry["cachedAtMs"] = time_ms;
  entry["payload"] = std::move(payload);
  quarn_store::set_member(entries, key, std::move(entry));

  if (entries.size() > most_entries) {
    std::vector<std::pair<std::int64_t, std::string>> others;
    others.reserve(entries.size());
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it.key() == key) continue;
      const std::int64_t at = it.value().is_object()
                                  ? signed_integer(quarn_store::find_member(it.value(), "cachedAtMs"))
                                        .value_or(std::numeric_limits<std::int64_t>::min())
                                  : std::numeric_limits<std::int64_t>::min();
      others.emplace_back(at, it.key());
    }
    std::sort(others.begin(), others.end());
    for (std::size_t i = 0; i < others.size() && entries.size() > most_entries; ++i) {
      quarn_store::swap_remove_member(entries, others[i].second);
    }
  }
  quarn_store::set_member(cache, "version", expected_version);
  quarn_store::set_member(cache, "entries", std::move(entries));
  return cache;
}

std::optional<JsonValue> cache_entry_payload(const JsonValue& document, std::int64_t expected_version,
                                             std::string_view key) {
  if (!document.is_object() || !version_matches(document, expected_version)) return std::nullopt;
  const JsonValue* entries = quarn_store::find_member(document, "entries");
  if (entries == nullptr || !entries->is_object()) return std::nullopt;
  const JsonValue* entry = quarn_store::find_member(*entries, key);
  if (entry == nullptr || !entry->is_object()) return std::nullopt;
  const JsonValue* payload = quarn_store::find_member(*entry, "payload");
  if (payload == nullptr) return std::nullopt;
  return *payload;
}

void write_cache_entry(const CacheDocument& cache, std::string_view key, std::string_view body) {
  auto payload = quarn_store::parse_json(body);
  if (!payload) return;
  const auto folder = cache_folder();
  if (!folder) return;
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return;
  const std::int64_t time = now_ms();
  // A refused write (shutdown, a held lock, a disk error) costs only the
  // cache entry: the live answer is still handed back.
  (void)quarn_store::update_document(
      *folder, cache.key, [&](std::optional<JsonValue> current) -> quarn_store::ChangeResult {
        return put_cache_entry(current, cache.version, cache.most_entries, key, std::move(*payload), time);
      });
}

std::optional<JsonValue> read_cache_entry(const CacheDocument& cache, std::string_view key) {
  const auto folder = cache_folder();
  if (!folder) return std::nullopt;
  const auto document = quarn_store::read_document_value(*folder, cache.key);
  if (!document) return std::nullopt;
  return cache_entry_payload(*document, cache.version, key);
}

namespace releases {

std::optional<std::string> cached_answer(std::string_view key) {
  const auto payload = read_cache_entry(kReleasesCache, key);
  if (!payload) return std::nullopt;
  return quarn_store::to_json_text(*payload);
}

void store_answer(std::string_view key, std::string_view body) { write_cache_entry(kReleasesCache, key, body); }

std::expected<std::vector<quarn_releases_core::model::Release>, std::string> settle_archive_page(
    const PageOutcome& outcome, std::string_view key) {
  if (!outcome && outcome.error() == quarn_releases_core::RetryFailure::Rejected) {
    return std::unexpected(std::string(kPageRefused));
  }
  if (outcome) {
    if (auto page = quarn_releases_core::parse_releases_answer(*outcome)) {
      if (!page->empty()) {
        vouched::vouch_payload(*outcome);
        write_cache_entry(kArchiveCache, key, *outcome);
      }
      return std::move(*page);
    }
  }
  const auto cached = read_cache_entry(kArchiveCache, key);
  if (cached) {
    auto page = quarn_releases_core::parse_releases_answer(quarn_store::to_json_text(*cached));
    if (page && !page->empty()) return std::move(*page);
  }
  return std::unexpected(std::string(kPageUnanswered));
}

}  // namespace releases
}  // namespace quarn_releases
