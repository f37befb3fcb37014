#include "quarn_zeph/update_endpoint.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_update/settings.hpp"

namespace quarn_zeph::main {
namespace {

TEST(UpdateEndpoint, FillsTheEmptyCellsAndKeepsTheOthers) {
  foundation_testing::TempDir temp;
  ::setenv("HOME", temp.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
  ::setenv("CONFIG_PATH", (temp / "no-machine-config").c_str(), 1);
  auto& cells = quarn_update::updater::settings();
  ASSERT_TRUE(cells.version.fill("9.9.9"));  // set before start-up: stays
  init_update_endpoint();
  init_update_endpoint();  // a second run changes nothing

  EXPECT_EQ(*cells.version.get_or_null(), "9.9.9");
  EXPECT_EQ(cells.feed_bases.get_or_null()->production, "https://download.vorna3d.com/quarn/prod");
  EXPECT_EQ(cells.feed_bases.get_or_null()->staging, "https://download.vorna3d.com/quarn/staging");
  EXPECT_EQ(cells.override_names.get_or_null()->base, "QUARN_ZEPH_UPDATE_BASE");
  EXPECT_EQ(cells.override_names.get_or_null()->channel, "QUARN_ZEPH_UPDATE_CHANNEL");
  EXPECT_EQ((*cells.release_kind.get_or_null())(), "");
  EXPECT_EQ((*cells.feed_path_segment.get_or_null())(), "");
  EXPECT_EQ((*cells.account_email.get_or_null())(), std::nullopt);  // nobody signed in
  EXPECT_FALSE((*cells.policy.get_or_null())().has_value());  // no machine-wide document
}

TEST(UpdateEndpoint, TheVersionIsTheProgramsOwn) {
  init_update_endpoint();
  EXPECT_EQ(*quarn_update::updater::settings().version.get_or_null(), "4.0.3");
}

}  // namespace
}  // namespace quarn_zeph::main
