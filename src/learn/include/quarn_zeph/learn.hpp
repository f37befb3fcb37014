#pragma once

// The Learn page's answers, kept so that the page still shows the last good
// content when the content service is down. A Learn query records an answer
// that parsed with at least one item, and falls back on the recorded one
// after a transient failure or an answer that did not parse.

#include <expected>
#include <functional>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>

namespace quarn_zeph::learn {

inline constexpr std::string_view kLearnCacheKey = "learn-cache";
inline constexpr int kLearnCacheVersion = 2;
inline constexpr int kLearnCacheCapacity = 24;
inline constexpr std::string_view kLearnRequestFailed = "the Learn content request failed";

// How the Learn request ended: the answer text (a 2xx status), or a failure.
enum class LearnFailure : unsigned char {
  Definitive,  // any other status below 500 but 408 and 429: asking again would not help
  Transient,   // no answer, or 408, 429 or 500 and above
};
using LearnResponse = std::expected<std::string, LearnFailure>;

// Records the answer text under `key` in `learn-cache`; an answer that is not
// JSON and every failure are dropped.
void store_learn_answer(std::string_view key, std::string_view answer);
// The cached answer of `key` as JSON text, or none.
std::optional<std::string> cached_learn_answer(std::string_view key);

// The answer of one Learn query, parsed by `parse` (whose result is a range
// of items): a fresh answer when there is one, else the cached one; sets
// `served_from_cache` when it looked in the cache (to whether it found an
// entry). A definitive failure never looks.
template <class Parsed>
std::expected<Parsed, std::string> learn_answer_or_cached(
    const LearnResponse& response, std::string_view record_key, std::string_view fallback_key,
    bool& served_from_cache, const std::function<std::expected<Parsed, std::string>(std::string_view)>& parse) {
  if (!response && response.error() == LearnFailure::Definitive) {
    return std::unexpected(std::string(kLearnRequestFailed));
  }
  if (response) {
    if (auto parsed = parse(*response)) {
      if (!std::ranges::empty(*parsed)) store_learn_answer(record_key, *response);
      return parsed;
    }
  }
  const std::optional<std::string> cached = cached_learn_answer(fallback_key);
  served_from_cache = cached.has_value();
  if (!cached) return std::unexpected(std::string(kLearnRequestFailed));
  return parse(*cached);
}

}  // namespace quarn_zeph::learn
