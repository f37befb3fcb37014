#include "quarn_zeph/templates_catalog/remote_catalog.hpp"
#include "quarn_zeph/templates_catalog/manifest_cache.hpp"

#include <gtest/gtest.h>

#include <string>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/config_home.hpp"

namespace quarn_zeph::templates_catalog::remote_catalog {
namespace {

using TemplatesCache = quarn_testing::ConfigHomeTest;

TEST_F(TemplatesCache, KeepsTwentyFourAnswersOfVersionTwo) {
  // Written one after the other, possibly within one millisecond: ties go by
  // key, so the keys sort in the order they are written.
  for (char c = 'a'; c <= 'z'; ++c) store_templates_answer(std::string("k") + c, R"({"templates":[1]})");
  const auto document = *quarn_store::parse_json(
      foundation_testing::read_file(config() / "quarn-zeph" / "templates-cache.json"));
  EXPECT_EQ(document["version"], 2);
  EXPECT_EQ(document["entries"].size(), 24u);
  EXPECT_FALSE(document["entries"].contains("ka"));
  EXPECT_FALSE(document["entries"].contains("kb"));
  EXPECT_TRUE(document["entries"].contains("kz"));
}

TEST_F(TemplatesCache, APutOnAnOlderVersionKeepsOnlyTheNewEntry) {
  const auto folder = config() / "quarn-zeph";
  temp.write_file("vornaquarn/quarn-zeph/templates-cache.json",
                  R"({"version":1,"entries":{"a":{"cachedAtMs":1,"payload":1}},"extra":true})");
  ASSERT_TRUE(put_templates_cache_entry(folder, quarn_store::Json::array({1}), "k", -5));
  EXPECT_EQ(foundation_testing::read_file(folder / "templates-cache.json"),
            R"({"version":2,"extra":true,"entries":{"k":{"cachedAtMs":-5,"payload":[1]}}})");

  ASSERT_TRUE(manifest_cache::write_manifest_cache(folder, quarn_store::Json::object()));
  EXPECT_EQ(foundation_testing::read_file(folder / "template-manifest-cache.json"), "{}");
}

}  // namespace
}  // namespace quarn_zeph::templates_catalog::remote_catalog
