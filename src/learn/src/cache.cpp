#include "quarn_releases/caches.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_zeph/learn.hpp"

namespace quarn_zeph::learn {
namespace {

constexpr quarn_releases::CacheDocument kLearnCache{kLearnCacheKey, kLearnCacheVersion, kLearnCacheCapacity};

}  // namespace

void store_learn_answer(std::string_view key, std::string_view answer) {
  quarn_releases::write_cache_entry(kLearnCache, key, answer);
}

std::optional<std::string> cached_learn_answer(std::string_view key) {
  const auto payload = quarn_releases::read_cache_entry(kLearnCache, key);
  if (!payload) return std::nullopt;
  return quarn_store::to_json_text(*payload);
}

}  // namespace quarn_zeph::learn
