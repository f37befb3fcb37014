#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "quarn_releases/caches.hpp"
#include "quarn_releases/vouched.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_releases {
namespace {

namespace fs = std::filesystem;
using quarn_releases_core::RetryFailure;
using foundation_testing::read_file;

JsonValue json(std::string_view text) { return *quarn_store::parse_json(text); }
std::string text(const JsonValue& value) { return quarn_store::to_json_text(value); }

TEST(PutCacheEntry, AnotherVersionStartsOver) {
  for (const char* version : {"2", "3.0", "3e0", R"("3")", "null"}) {
    const JsonValue old = json(std::string(R"({"version":)") + version + R"(,"entries":{"a":{"cachedAtMs":1,"payload":1}},"extra":true})");
    EXPECT_FALSE(cache_entry_payload(old, 3, "a")) << version;
    EXPECT_EQ(text(put_cache_entry(old, 3, 96, "b", json("[2]"), 5)),
              R"({"version":3,"extra":true,"entries":{"b":{"cachedAtMs":5,"payload":[2]}}})")
        << version;
  }
  EXPECT_EQ(text(put_cache_entry(std::nullopt, 3, 96, "k", json("{}"), 0)),
            R"({"version":3,"entries":{"k":{"cachedAtMs":0,"payload":{}}}})");
  EXPECT_EQ(text(put_cache_entry(json("[1]"), 3, 96, "k", json("1"), 0)),
            R"({"version":3,"entries":{"k":{"cachedAtMs":0,"payload":1}}})");
}

TEST(PutCacheEntry, ReplacedKeysKeepTheirPlaceAndEntriesOfAnyAgeAnswer) {
  JsonValue cache = put_cache_entry(std::nullopt, 3, 96, "a", json("1"), 10);
  cache = put_cache_entry(cache, 3, 96, "b", json("2"), 20);
  cache = put_cache_entry(cache, 3, 96, "a", json("3"), 30);
  EXPECT_EQ(text(cache), R"({"version":3,"entries":{"a":{"cachedAtMs":30,"payload":3},"b":{"cachedAtMs":20,"payload":2}}})");
  const JsonValue year_old = json(R"({"version":3,"entries":{"k":{"cachedAtMs":1,"payload":{"x":1}}}})");
  EXPECT_EQ(text(*cache_entry_payload(year_old, 3, "k")), R"({"x":1})");
  EXPECT_FALSE(cache_entry_payload(json(R"({"version":3,"entries":{"k":{"cachedAtMs":1}}})"), 3, "k"));
  EXPECT_FALSE(cache_entry_payload(json(R"({"version":3,"entries":{"k":5}})"), 3, "k"));
  EXPECT_FALSE(cache_entry_payload(json(R"({"version":3,"entries":[]})"), 3, "k"));
}

// Ninety-six entries at times 1000..1095 under keys k00..k95.
JsonValue full_cache() {
  JsonValue cache;
  for (int i = 0; i < 96; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "k%02d", i);
    cache = put_cache_entry(i == 0 ? std::nullopt : std::optional(cache), 3, 96, key, json("0"), 1000 + i);
  }
  return cache;
}

TEST(PutCacheEntry, TheOldestOtherEntryGoesAboveTheLimit) {
  JsonValue cache = full_cache();
  ASSERT_EQ(cache["entries"].size(), 96u);

  // Rewriting a present key evicts nothing.
  cache = put_cache_entry(cache, 3, 96, "k50", json("1"), 1);
  EXPECT_EQ(cache["entries"].size(), 96u);

  // The new key stays even though it is the oldest; k50, now dated 1, goes
  // and the last entry takes its place.
  cache = put_cache_entry(cache, 3, 96, "new", json("2"), 0);
  ASSERT_EQ(cache["entries"].size(), 96u);
  EXPECT_FALSE(cache["entries"].contains("k50"));
  EXPECT_TRUE(cache["entries"].contains("new"));
  auto it = cache["entries"].begin();
  std::advance(it, 50);
  EXPECT_EQ(it.key(), "new");

  // Once stored, an old entry is like any other: it goes first.
  cache = put_cache_entry(cache, 3, 96, "newer", json("3"), 5000);
  EXPECT_FALSE(cache["entries"].contains("new"));

  // Equal times: the smaller key goes; an entry without a time before all.
  cache["entries"]["k10"]["cachedAtMs"] = 1000;
  cache = put_cache_entry(cache, 3, 96, "newest", json("3"), 5000);
  EXPECT_FALSE(cache["entries"].contains("k00"));
  EXPECT_TRUE(cache["entries"].contains("k10"));
  quarn_store::swap_remove_member(cache["entries"]["k90"], "cachedAtMs");
  cache["entries"]["k91"] = "not an entry";
  cache["entries"]["k92"]["cachedAtMs"] = 1.5e3;
  cache = put_cache_entry(cache, 3, 96, "x1", json("4"), 5000);
  EXPECT_FALSE(cache["entries"].contains("k90"));
  cache = put_cache_entry(cache, 3, 96, "x2", json("4"), 5000);
  EXPECT_FALSE(cache["entries"].contains("k91"));
  cache = put_cache_entry(cache, 3, 96, "x3", json("4"), 5000);
  EXPECT_FALSE(cache["entries"].contains("k92"));
  EXPECT_EQ(cache["entries"].size(), 96u);
}

// Each case runs in a process of its own: the configuration directory and
// the vouched set are the case's alone.
class CacheFiles : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
    ::unsetenv("VELTRANE_ENV_SLOT");
  }
  fs::path file(std::string_view key) const { return temp / "vornaquarn" / kCacheFolder / (std::string(key) + ".json"); }
};

TEST_F(CacheFiles, AnswersAreStoredParsedAndReadBackCompact) {
  releases::store_answer("e|en-US|op|{}", "{ \"data\" : [1, 2.5, null, \"\\u00e9\"] }\n");
  EXPECT_EQ(releases::cached_answer("e|en-US|op|{}"), R"({"data":[1,2.5,null,"é"]})");
  EXPECT_FALSE(releases::cached_answer("other"));
  EXPECT_TRUE(read_file(file("tessivo-releases-cache")).starts_with(R"({"version":3,"entries":{"e|en-US|op|{}":{"cachedAtMs":)"));

  const std::string before = read_file(file("tessivo-releases-cache"));
  releases::store_answer("k", "not json");
  EXPECT_EQ(read_file(file("tessivo-releases-cache")), before);

  // A document of another version reads as empty.
  std::ofstream(file("tessivo-releases-cache")) << R"({"version":2,"entries":{"k":{"cachedAtMs":1,"payload":1}}})";
  EXPECT_FALSE(releases::cached_answer("k"));
}

TEST_F(CacheFiles, NoConfigurationDirectoryReadsAndWritesNothing) {
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  releases::store_answer("k", "{}");
  EXPECT_FALSE(releases::cached_answer("k"));
}

constexpr std::string_view kPage = R"({"results":[{"version":"2022.3.1f1","downloads":[{"url":"https://d/a","architecture":"X86_64"}]},{"version":"2022.3.2f1"},{"version":"2022.3.3f1"}]})";

TEST_F(CacheFiles, APageWithReleasesIsStoredAndVouched) {
  const auto page = releases::settle_archive_page(std::string(kPage), "p|1");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->size(), 3u);
  EXPECT_TRUE(read_cache_entry(kArchiveCache, "p|1"));
  quarn_releases_core::model::Release release;
  release.version = "2022.3.1f1";
  release.downloads.push_back({.url = "https://d/a", .architecture = "X86_64"});
  EXPECT_TRUE(vouched::is_release_vouched(release));
}

TEST_F(CacheFiles, SettlingAPageBetweenTheAnswerAndTheCache) {
  write_cache_entry(kArchiveCache, "p|1", kPage);
  write_cache_entry(kArchiveCache, "p|empty", R"({"results":[]})");
  write_cache_entry(kArchiveCache, "p|bad", R"({"results":7})");

  // A definitive refusal never turns to the cache.
  EXPECT_EQ(releases::settle_archive_page(std::unexpected(RetryFailure::Rejected), "p|1").error(), releases::kPageRefused);

  // Exhausted attempts, or an answer without a page: the cached page.
  EXPECT_EQ(releases::settle_archive_page(std::unexpected(RetryFailure::Exhausted), "p|1")->size(), 3u);
  EXPECT_EQ(releases::settle_archive_page(std::string(), "p|1")->size(), 3u);
  EXPECT_EQ(releases::settle_archive_page(std::string("{"), "p|1")->size(), 3u);
  for (const char* key : {"p|empty", "p|bad", "p|none"}) {
    EXPECT_EQ(releases::settle_archive_page(std::unexpected(RetryFailure::Exhausted), key).error(),
              releases::kPageUnanswered)
        << key;
  }

  // An empty live page is the answer: nothing is written, the cache is not read.
  const std::string before = read_file(file("archive-cache"));
  const auto empty = releases::settle_archive_page(std::string(R"({"results":[]})"), "p|1");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(read_file(file("archive-cache")), before);
}

}  // namespace
}  // namespace quarn_releases
