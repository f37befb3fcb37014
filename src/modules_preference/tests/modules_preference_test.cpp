#include "quarn_zeph/modules_preference.hpp"

#include <gtest/gtest.h>

#include "quarn_store/document.hpp"
#include "quarn_testing/config_home.hpp"

namespace quarn_zeph::modules_preference {
namespace {

using ModulesPreference = quarn_testing::ConfigHomeTest;

TEST_F(ModulesPreference, SelectionReplacesBothListsInTheirPlaces) {
  put("modulesPreference", R"({"other":1,"deselected":["a"]})");
  ASSERT_TRUE(write_modules_preference(config(), {"android"}, {}));
  EXPECT_EQ(foundation_testing::read_file(document("modulesPreference")),
            R"({"other":1,"deselected":[],"selected":["android"]})");
  ASSERT_TRUE(write_modules_preference(config(), {"b", "a"}, {"c"}));
  EXPECT_EQ(foundation_testing::read_file(document("modulesPreference")),
            R"({"other":1,"deselected":["c"],"selected":["b","a"]})");

  quarn_store::quiesce_writes();
  EXPECT_EQ(write_modules_preference(config(), {}, {}).error().kind, quarn_store::StoreErrorKind::Quiesced);
}

}  // namespace
}  // namespace quarn_zeph::modules_preference
