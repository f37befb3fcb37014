#include <gtest/gtest.h>

#include <filesystem>

#include "quarn_store/document.hpp"
#include "quarn_testing/config_home.hpp"
#include "quarn_zeph/ui/first_time_user.hpp"
#include "quarn_zeph/ui/get_set_up.hpp"
#include "quarn_zeph/ui/settings/panes/appearance.hpp"

namespace quarn_zeph::ui {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;

using PageDocuments = quarn_testing::ConfigHomeTest;

TEST_F(PageDocuments, FirstRunFlagsAndSwitches) {
  fs::create_directories(config());
  ASSERT_TRUE(get_set_up::write_first_time_open_key(config()));
  EXPECT_EQ(read_file(document("firstTimeOpenKey")), "false");

  put("firstTimeSettings", "[]");
  ASSERT_TRUE(get_set_up::set_has_seen_get_set_up(config()));
  EXPECT_EQ(read_file(document("firstTimeSettings")), R"({"hasSeenGetSetUp":true})");
  ASSERT_TRUE(first_time_user::set_show_editor_recommendation(config(), false));
  EXPECT_EQ(read_file(document("firstTimeSettings")), R"({"hasSeenGetSetUp":true,"showEditorRecommendation":false})");

  fs::remove(document("firstTimeSettings"));
  ASSERT_TRUE(first_time_user::set_show_editor_recommendation(config(), false));
  EXPECT_EQ(read_file(document("firstTimeSettings")), R"({"showEditorRecommendation":false})");

  put("hideGetSetUp", R"({"a":1})");
  ASSERT_TRUE(settings::panes::appearance::write_hide_get_set_up(config(), true));
  EXPECT_EQ(read_file(document("hideGetSetUp")), "true");

  quarn_store::quiesce_writes();
  EXPECT_EQ(get_set_up::write_first_time_open_key(config()).error().message,
            "blob writes are quiesced for shutdown; refusing to write firstTimeOpenKey");
  EXPECT_EQ(settings::panes::appearance::write_hide_get_set_up(config(), false).error().message,
            "blob writes are quiesced for shutdown; refusing to write hideGetSetUp");
  EXPECT_EQ(read_file(document("hideGetSetUp")), "true");
}

}  // namespace
}  // namespace quarn_zeph::ui
