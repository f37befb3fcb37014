#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_releases_core/json_value.hpp"
#include "quarn_releases_core/tessivo.hpp"

// The installs page's list of downloadable editors: the newest Linux release
// of each major version of each stream, from one catalog query, kept in
// `downloadable-editors-cache` so that the page has a list while offline.
namespace quarn_zeph::downloadable_editors {

using quarn_releases_core::tessivo::ReleaseEntry;

// Records an answer of the downloadable-editors query (one that parsed and
// held an item) in `downloadable-editors-cache`; an answer that is not JSON
// and every failure are dropped.
void store_downloadable_editors_answer(std::string_view key, std::string_view answer);

// The catalog endpoint of the current cloud configuration, if any.
std::optional<std::string> tessivo_endpoint();

// "LINUX", the architectures joined by ",", the language tag and the
// endpoint, joined by "|".
std::string cache_key(std::string_view endpoint, const std::vector<std::string>& architectures,
                      std::string_view language);

// A JSON array of the texts.
quarn_releases_core::JsonValue string_array(const std::vector<std::string>& texts);

// The entries of an answer: the latest release of each stream's major
// versions, found under `data`.
std::expected<std::vector<ReleaseEntry>, std::string> read_answer(std::string_view body);

// The cached answer of the key as compact JSON text.
std::optional<std::string> cached_answer(std::string_view key);

enum class Outcome { Answer, Refused, Unreachable };
struct RequestOutcome {
  Outcome kind = Outcome::Unreachable;
  std::string body;  // Answer only
};

inline constexpr std::string_view kRequestFailed = "the downloadable editors request failed";

// The live answer when it reads (vouched and stored when it holds an entry),
// else the cached answer of the key unless the catalog refused.
std::expected<std::vector<ReleaseEntry>, std::string> settle_answer(const RequestOutcome& outcome,
                                                                    std::string_view key);

struct DownloadableEditors {
  std::optional<std::vector<ReleaseEntry>> entries;  // present only when not empty
  bool request_failed = false;                      // the live request failed, even when the cache answered
};

// One POST, no retries; no request without a catalog endpoint.
DownloadableEditors request_downloadable_editors(std::string_view language);

}  // namespace quarn_zeph::downloadable_editors
