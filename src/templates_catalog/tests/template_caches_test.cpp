#include <gtest/gtest.h>

#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "quarn_store/json_library.hpp"
#include "quarn_testing/config_home.hpp"
#include "quarn_zeph/templates_catalog/manifest_cache.hpp"

namespace quarn_zeph::templates_catalog {
namespace {

using quarn_store::Json;
using namespace manifest_cache;

std::optional<quarn_store::JsonBox> document(std::string_view text) {
  return quarn_store::JsonBox(*quarn_store::parse_json(text));
}

std::string entry(std::string_view extra) {
  return R"({"size":10,"modifiedNs":20,"manifest":{"name":"t"})" + std::string(extra) + "}";
}

TEST(ManifestCacheIndex, UnusableDocumentsAndEntries) {
  for (const char* text : {R"({"version":2,"entries":{"/a":{"size":1,"modifiedNs":2,"manifest":null}}})",
                           R"({"version":1.0,"entries":{"/a":{"size":1,"modifiedNs":2,"manifest":null}}})",
                           R"({"version":1,"entries":[]})", R"([1])", R"({"entries":{}})"}) {
    EXPECT_TRUE(parse_index(document(text)).entries.empty()) << text;
  }
  EXPECT_TRUE(parse_index(std::nullopt).entries.empty());

  const ManifestIndex index = parse_index(document(
      R"({"version":1,"entries":{)"
      R"("/no-time":{"size":1,"manifest":null},)"
      R"("/negative":{"size":-1,"modifiedNs":2,"manifest":null},)"
      R"("/string-manifest":{"size":1,"modifiedNs":2,"manifest":"x"},)"
      R"("/no-manifest-member":{"size":1,"modifiedNs":2},)"
      R"("/null-manifest":{"size":1,"modifiedNs":2,"manifest":null,"lastUsedMs":7},)"
      R"("/fraction":)" + entry(R"(,"lastUsedMs":12.5)") + "," +
      R"("/huge":)" + entry(R"(,"lastUsedMs":18446744073709551615)") + "," +
      R"("/kept":)" + entry(R"(,"lastUsedMs":-3)") + "}}"));
  EXPECT_FALSE(index.changed);
  ASSERT_EQ(index.entries.size(), 4u);
  EXPECT_FALSE(index.entries.at("/null-manifest").manifest);
  EXPECT_EQ(index.entries.at("/null-manifest").lastUsedMs, 7);
  EXPECT_EQ(index.entries.at("/fraction").lastUsedMs, 0);
  EXPECT_EQ(index.entries.at("/huge").lastUsedMs, 0);
  EXPECT_EQ(index.entries.at("/kept").lastUsedMs, -3);
  ASSERT_TRUE(index.entries.at("/kept").manifest);
  EXPECT_EQ(quarn_store::to_json_text(**index.entries.at("/kept").manifest), R"({"name":"t"})");
  EXPECT_EQ(index.entries.at("/kept").size, 10u);
  EXPECT_EQ(index.entries.at("/kept").modifiedNs, 20u);
}

TEST(ManifestCacheIndex, TheLeastRecentlyUsedGoBeyondTheLimit) {
  std::string text = R"({"version":1,"entries":{)";
  for (int i = 0; i < 2050; ++i) {
    // Ages run backwards from 2049 down: the last two written are the oldest.
    text += (i ? "," : "") + std::string("\"/t/") + std::to_string(i) + "\":" +
            entry(",\"lastUsedMs\":" + std::to_string(2049 - i));
  }
  text += "}}";
  const ManifestIndex index = parse_index(document(text));
  EXPECT_EQ(index.entries.size(), 2048u);
  EXPECT_FALSE(index.entries.contains("/t/2049"));
  EXPECT_FALSE(index.entries.contains("/t/2048"));
  EXPECT_TRUE(index.entries.contains("/t/2047"));
  EXPECT_TRUE(index.entries.contains("/t/0"));
}

class TemplateCaches : public quarn_testing::ConfigHomeTest {};

TEST_F(TemplateCaches, TheCachedRegistryAnswerOfAKey) {
  EXPECT_EQ(cached_registry_payload("featured"), std::nullopt) << "no document";
  temp.write_file("vornaquarn/quarn-zeph/templates-cache.json",
                  R"({"version":2,"entries":{"featured":{"cachedAt":5,"payload":{"templates":[1, 2]}}}})");
  EXPECT_EQ(cached_registry_payload("featured"), std::optional<std::string>(R"({"templates":[1,2]})"));
  EXPECT_EQ(cached_registry_payload("other"), std::nullopt);
  temp.write_file("vornaquarn/quarn-zeph/templates-cache.json",
                  R"({"version":1,"entries":{"featured":{"cachedAt":5,"payload":{}}}})");
  EXPECT_EQ(cached_registry_payload("featured"), std::nullopt) << "another version";
}

TEST_F(TemplateCaches, TheProcessIndexLoadsOnceWhoeverComesFirst) {
  temp.write_file("vornaquarn/quarn-zeph/template-manifest-cache.json",
                  R"({"version":1,"entries":{"/a.tgz":{"size":1,"modifiedNs":2,"manifest":null}}})");
  std::vector<std::thread> threads;
  std::atomic<int> seen = 0;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      with_index([&](ManifestIndex& index) {
        if (index.entries.contains("/a.tgz")) ++seen;
        index.entries.emplace("/thread" + std::to_string(i), ManifestCacheEntry{});
      });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(seen, 8);
  // A second load would have dropped what the threads added.
  with_index([](ManifestIndex& index) { EXPECT_EQ(index.entries.size(), 9u); });
}

}  // namespace
}  // namespace quarn_zeph::templates_catalog
