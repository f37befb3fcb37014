#include "quarn_cloud_config/feature_flags.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "quarn_cloud_config/urls.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_cloud_config {
namespace {

// Each case runs in a process of its own, so the once-read variable can be
// set here.
TEST(FeatureFlags, OverridesFromTheEnvironment) {
  ::setenv("QUARN_FEATURE_FLAGS_JSON", R"({"modules-checksum-validation": false, "x": {"a": 1}})", 1);
  EXPECT_EQ(feature_flag("modules-checksum-validation"), quarn_store::Json(false));
  EXPECT_TRUE(feature_flag("x").is_object());
  EXPECT_TRUE(feature_flag("unknown").is_null());
}

TEST(FeatureFlags, ATextThatIsNoObjectIsIgnored) {
  ::setenv("QUARN_FEATURE_FLAGS_JSON", "[1]", 1);
  EXPECT_TRUE(feature_flag("x").is_null());
}

TEST(CloudConfigValues, TextValuesByKey) {
  CloudConfig config;
  config.tessivo = "https://catalog.example/graphql";
  set_cloud_config(config);
  EXPECT_EQ(current_cloud_config().get_str("tessivo"), "https://catalog.example/graphql");
  EXPECT_FALSE(current_cloud_config().get_str("nothing"));
}

}  // namespace
}  // namespace quarn_cloud_config
