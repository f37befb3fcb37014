#include "quarn_store/preferences.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/user_settings.hpp"
#include "quarn_testing/config_home.hpp"

namespace quarn_store {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;

using Preferences = quarn_testing::ConfigHomeTest;

// Each writer on exact file bytes.
TEST_F(Preferences, WritersOnExactFileBytes) {
  struct Case {
    const char* name;
    const char* key;
    std::optional<std::string> before;
    std::function<void()> change;
    std::string after;
  };
  const Case cases[] = {
      {"notifications on, no file", "notificationPreferences", std::nullopt, [] { set_notifications_enabled(true); },
       R"({"enabled":true,"showPopups":true})"},
      {"notifications on keeps silent", "notificationPreferences", R"({"silent":true,"enabled":false})",
       [] { set_notifications_enabled(true); }, R"({"silent":true,"enabled":true,"showPopups":true})"},
      {"pop-up switch alone", "notificationPreferences", std::nullopt,
       [] { set_field_in_document("notificationPreferences", "showPopups", true); }, R"({"showPopups":true})"},
      {"organisation", "projectOrganizationSetting", "[1]",
       [] { set_field_in_document("projectOrganizationSetting", "organization", "org-1"); },
       R"({"organization":"org-1"})"},
      {"removal switch carries the stamp", "skipRemoveConfirmation", R"({"timestamp":1700000000000,"always":false})",
       [] { set_skip_remove_confirmation(true); }, R"({"timestamp":1700000000000,"always":true})"},
      {"a floating stamp becomes 0", "skipRemoveConfirmation", R"({"timestamp":1.5})",
       [] { set_skip_remove_confirmation(true); }, R"({"timestamp":0,"always":true})"},
      {"a negative stamp stays", "skipRemoveConfirmation", R"({"timestamp":-5})",
       [] { set_skip_remove_confirmation(false); }, R"({"timestamp":-5,"always":false})"},
      {"a stamp past 64 bits becomes 0", "skipRemoveConfirmation", R"({"timestamp":18446744073709551615})",
       [] { set_skip_remove_confirmation(true); }, R"({"timestamp":0,"always":true})"},
      {"removal switch on an array", "skipRemoveConfirmation", "[1]", [] { set_skip_remove_confirmation(true); },
       R"({"always":true,"timestamp":0})"},
      {"removal switch on a malformed file", "skipRemoveConfirmation", "nope",
       [] { set_skip_remove_confirmation(true); }, R"({"always":true,"timestamp":0})"},
      {"program record", "quarnInfo", R"({"extra":1,"version":"4.0.2"})",
       [] { write_quarn_info("4.0.3", "/opt/quarn/quarn"); },
       R"({"extra":1,"version":"4.0.3","executablePath":"/opt/quarn/quarn"})"},
      {"hiding a listed organisation", "user-settings",
       R"({"developerData":{"bannerHiddenForOrganizationCorvaneIds":["a",5,"b"],"x":1},"t":true})",
       [] { hide_banner_for_organization("a"); },
       R"({"t":true,"developerData":{"bannerHiddenForOrganizationCorvaneIds":["a","b"],"x":1}})"},
      {"hiding a new organisation", "user-settings", R"({"developerData":{"bannerHiddenForOrganizationCorvaneIds":"a"}})",
       [] { hide_banner_for_organization("x"); }, R"({"developerData":{"bannerHiddenForOrganizationCorvaneIds":["x"]}})"},
      {"announcement seen replaces a text", "firstTimeSettings",
       R"({"hasSeenVornaCliAnnouncement":"true","hasSeenGetSetUp":true})",
       [] { ASSERT_TRUE(mark_vorna_cli_announcement_seen()); },
       R"({"hasSeenVornaCliAnnouncement":true,"hasSeenGetSetUp":true})"},
      {"announcement seen on an array", "firstTimeSettings", "[]",
       [] { ASSERT_TRUE(mark_vorna_cli_announcement_seen()); }, R"({"hasSeenVornaCliAnnouncement":true})"},
      {"announcement seen appended", "firstTimeSettings", R"({"showLearnTemplates":false})",
       [] { ASSERT_TRUE(mark_vorna_cli_announcement_seen()); },
       R"({"showLearnTemplates":false,"hasSeenVornaCliAnnouncement":true})"},
      {"boolean document over an object", "hideProjectIssues", R"({"a":1})",
       [] { write_bool_document("hideProjectIssues", false); }, "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config());  // also shows that the writers make the directory
    if (c.before) put(c.key, *c.before);
    c.change();
    EXPECT_EQ(read_file(document(c.key)), c.after);
  }
}

TEST_F(Preferences, Readers) {
  EXPECT_TRUE(should_show_vorna_cli_announcement(config()));
  EXPECT_TRUE(banner_hidden_organizations().empty());
  EXPECT_TRUE(get_bool("showProjectAIAssistant", true));
  for (const char* content : {R"("true")", "1", "{}", "", "tru"}) {
    put("hideQuarnOnEditorOpen", content);
    EXPECT_FALSE(get_bool("hideQuarnOnEditorOpen", false)) << content;
    put("firstTimeSettings", std::string(R"({"hasSeenVornaCliAnnouncement":)") + (*content ? content : "0") + "}");
    EXPECT_TRUE(should_show_vorna_cli_announcement(config())) << content;
  }
  put("hideQuarnOnEditorOpen", "true");
  EXPECT_TRUE(get_bool("hideQuarnOnEditorOpen", false));
  put("firstTimeSettings", R"({"hasSeenVornaCliAnnouncement":true})");
  EXPECT_FALSE(should_show_vorna_cli_announcement(config()));
  put("user-settings", R"({"developerData":{"bannerHiddenForOrganizationCorvaneIds":[1,"o1",null,"o2"]}})");
  EXPECT_EQ(banner_hidden_organizations(), (std::vector<std::string>{"o1", "o2"}));
}

TEST_F(Preferences, FailuresLeaveTheFilesAndTheAnnouncementSaysWhy) {
  put("hideProjectIssues", "true");
  put("skipRemoveConfirmation", R"({"always":false})");
  quiesce_writes();
  write_bool_document("hideProjectIssues", false);
  set_skip_remove_confirmation(true);
  EXPECT_EQ(read_file(document("hideProjectIssues")), "true");
  EXPECT_EQ(read_file(document("skipRemoveConfirmation")), R"({"always":false})");
  const auto marked = mark_vorna_cli_announcement_seen();
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().message, "blob writes are quiesced for shutdown; refusing to write firstTimeSettings");
}

TEST_F(Preferences, AConfigurationDirectoryThatCannotBeMade) {
  temp.write_file("vornaquarn", "a file where the directory belongs");
  const auto marked = mark_vorna_cli_announcement_seen();
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().message, "failed to create " + config().string());
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  EXPECT_TRUE(get_bool("x", true));
  write_bool_document("x", false);  // dropped
}

}  // namespace
}  // namespace quarn_store
