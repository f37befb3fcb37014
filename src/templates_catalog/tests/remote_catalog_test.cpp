#include "quarn_zeph/templates_catalog/remote_catalog.hpp"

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

}  // namespace
}  // namespace quarn_zeph::templates_catalog::remote_catalog
