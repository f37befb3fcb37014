#include "quarn_cloud_config/local_config.hpp"

#include <gtest/gtest.h>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_cloud_config::local_config {
namespace {

quarn_store::Json parse(std::string_view text) { return *quarn_store::parse_json(text); }

TEST(LocalPolicy, OnlyBooleansAreCopied) {
  LocalPolicy policy;
  policy.quarnDisableLearn = true;
  policy.apply(parse(R"({"quarnDisableSignin": "true", "quarnDisableSignInRequired": true, "quarnDisableLearn": 1,
                         "quarnDisableVisualStudioDownload": true, "other": true})"));
  LocalPolicy expected;
  expected.quarnDisableLearn = true;
  expected.quarnDisableSignInRequired = true;
  expected.quarnDisableVisualStudioDownload = true;
  EXPECT_EQ(policy, expected);
  policy.apply(parse(R"([{"quarnDisableLearn": false}])"));
  EXPECT_EQ(policy, expected);
}

TEST(LocalPolicy, TheMachineDocumentWinsOverTheCachedOne) {
  foundation_testing::TempDir config;
  EXPECT_EQ(local_policy(config.path(), nullptr), LocalPolicy{});
  ASSERT_TRUE(quarn_store::write_document(
      config.path(), "quarnConfig",
      parse(R"({"quarnDisableVisualStudioDownload": true, "quarnEnableWorkOffline": false, "extra": [1]})")));
  EXPECT_TRUE(local_policy(config.path(), nullptr).quarnDisableVisualStudioDownload);

  const auto machine = parse(R"({"quarnDisableVisualStudioDownload": false, "quarnEnableWorkOffline": true})");
  const LocalPolicy both = local_policy(config.path(), &machine);
  EXPECT_FALSE(both.quarnDisableVisualStudioDownload);
  EXPECT_TRUE(both.quarnEnableWorkOffline);

  // A machine file that omits a flag or mistypes it leaves the cached value.
  const auto silent = parse(R"({"quarnDisableVisualStudioDownload": "no"})");
  EXPECT_TRUE(local_policy(config.path(), &silent).quarnDisableVisualStudioDownload);
  const auto list = parse(R"([false])");
  EXPECT_TRUE(local_policy(config.path(), &list).quarnDisableVisualStudioDownload);
}

TEST(LocalPolicy, ACachedDocumentThatIsNoObjectSetsNothing) {
  foundation_testing::TempDir config;
  ASSERT_TRUE(quarn_store::write_document(config.path(), "quarnConfig", parse("true")));
  EXPECT_EQ(local_policy(config.path(), nullptr), LocalPolicy{});
  config.write_file("quarnConfig.json", "{not json");
  EXPECT_EQ(local_policy(config.path(), nullptr), LocalPolicy{});
}

}  // namespace
}  // namespace quarn_cloud_config::local_config
