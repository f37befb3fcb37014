#include "quarn_store/user_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quarn_testing/config_home.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_store {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;

Json json(std::string_view text) { return *parse_json(text); }

using UserSettings = quarn_testing::ConfigHomeTest;

// Each change on exact file bytes: where members move, what a removal leaves.
TEST_F(UserSettings, ChangesOnExactFileBytes) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    std::function<void()> change;
    std::string after;
  };
  const Case cases[] = {
      {"bool on an array document", "[1,2]", [] { set_user_setting_bool("minimizeToTray", false); },
       R"({"minimizeToTray":false})"},
      {"bool keeps its place", R"({"a":1,"minimizeToTray":true,"b":2})",
       [] { set_user_setting_bool("minimizeToTray", false); }, R"({"a":1,"minimizeToTray":false,"b":2})"},
      {"theme appended", R"({"a":1})", [] { set_theme_source("light"); }, R"({"a":1,"themeSource":"light"})"},
      {"group field: group replaced and moved last", R"({"download":"x","a":1})",
       [] { (void)set_document_field("download", "maxConcurrentDownloads", 5); },
       R"({"a":1,"download":{"maxConcurrentDownloads":5}})"},
      {"group field: last member takes the group's place", R"({"g":{"x":1},"a":1,"b":2})",
       [] { (void)set_document_field("g", "x", 2); }, R"({"b":2,"a":1,"g":{"x":2}})"},
      {"removal swaps inside the group and moves it last", R"({"g":{"x":1,"y":2,"z":3},"a":1})",
       [] { remove_user_setting("g", "x"); }, R"({"a":1,"g":{"z":3,"y":2}})"},
      {"removing a missing field still moves the group", R"({"g":{"y":1},"a":1,"b":2})",
       [] { remove_user_setting("g", "x"); }, R"({"b":2,"a":1,"g":{"y":1}})"},
      {"removing the only field drops the group", R"({"g":{"x":1},"a":1})", [] { remove_user_setting("g", "x"); },
       R"({"a":1})"},
      {"removing from a non-object group drops it", R"({"g":[1],"a":1})", [] { remove_user_setting("g", "x"); },
       R"({"a":1})"},
      {"removal on an absent document", std::nullopt, [] { remove_user_setting("g", "x"); }, "{}"},
      {"group update: sets in order, then removals",
       R"({"updater":{"selfUpdateTarget":"/x","releaseChannel":"beta"},"a":1})",
       [] {
         (void)update_user_settings_group("updater", {{"lastRunVersion", "1.2"}, {"releaseChannel", "stable"}},
                                          {"selfUpdateTarget"});
       },
       R"({"a":1,"updater":{"lastRunVersion":"1.2","releaseChannel":"stable"}})"},
      {"empty group update on an absent document", std::nullopt,
       [] { (void)update_user_settings_group("updater", {}, {}); }, "{}"},
      {"malformed document replaced", "{\"a\":", [] { set_user_setting_bool("x", true); }, R"({"x":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config());
    if (c.before) put(kUserSettingsKey, *c.before);
    c.change();
    EXPECT_EQ(read_file(document(kUserSettingsKey)), c.after);
  }
}

TEST_F(UserSettings, ReadersApplyDefaultsAndTypes) {
  EXPECT_TRUE(user_setting_bool("minimizeToTray", true));  // no directory at all
  EXPECT_EQ(theme_source(), std::nullopt);
  EXPECT_EQ(max_concurrent_downloads(), 2u);

  put(kUserSettingsKey, R"({"minimizeToTray":"false","sendCrashReports":false,"themeSource":"system",)"
                        R"("projects":{"showProductNames":true},"updater":{"releaseChannel":7},"deeplink":5})");
  EXPECT_TRUE(user_setting_bool("minimizeToTray", true));
  EXPECT_FALSE(user_setting_bool("sendCrashReports", true));
  EXPECT_EQ(theme_source(), "system");
  EXPECT_EQ(to_json_text(*user_setting("projects", "showProductNames")), "true");
  EXPECT_EQ(to_json_text(*user_setting("updater", "releaseChannel")), "7");
  EXPECT_EQ(user_setting_string("updater", "releaseChannel"), std::nullopt);
  EXPECT_EQ(user_setting("deeplink", "alwaysForwardToSingleEditor"), std::nullopt);

  for (const char* theme : {R"("Dark")", R"("")", "1", "null"}) {
    EXPECT_EQ(parse_theme_source(json(std::string(R"({"themeSource":)") + theme + "}")), std::nullopt) << theme;
  }
  EXPECT_EQ(parse_theme_source(json(R"({"themeSource":"light"})")), "light");
  EXPECT_EQ(parse_theme_source(json(R"(["light"])")), std::nullopt);
  EXPECT_EQ(parse_theme_source(std::nullopt), std::nullopt);

  const std::pair<const char*, std::uint32_t> downloads[] = {
      {"0", 2}, {"1", 2}, {"2", 2}, {"3", 3}, {"20", 20}, {"25", 20}, {"18446744073709551615", 20},
      {"-1", 2}, {"2.5", 2}, {"5.0", 2}, {R"("5")", 2}, {"null", 2}};
  for (const auto& [stored, expected] : downloads) {
    put(kUserSettingsKey, std::string(R"({"download":{"maxConcurrentDownloads":)") + stored + "}}");
    EXPECT_EQ(max_concurrent_downloads(), expected) << stored;
  }
}

TEST_F(UserSettings, AKeyRepeatingFileIsReadButNeverRewritten) {
  const std::string bytes = R"({"g":{"x":1,"x":2},"minimizeToTray":false})";
  put(kUserSettingsKey, bytes);
  EXPECT_FALSE(user_setting_bool("minimizeToTray", true));
  EXPECT_EQ(to_json_text(*user_setting("g", "x")), "2");

  set_user_setting_bool("minimizeToTray", true);
  set_theme_source("light");
  remove_user_setting("g", "x");
  remove_user_setting_ignoring_quiesce("g", "x");
  const auto field = set_document_field("g", "y", 1);
  ASSERT_FALSE(field);
  EXPECT_EQ(field.error().kind, StoreErrorKind::RepeatedKey);
  const auto group = update_user_settings_group("g", {}, {"x"});
  ASSERT_FALSE(group);
  EXPECT_EQ(group.error().kind, StoreErrorKind::RepeatedKey);
  EXPECT_EQ(read_file(document(kUserSettingsKey)), bytes);
}

TEST_F(UserSettings, AfterTheQuiesceOnlyTheRestartCleanUpWrites) {
  put(kUserSettingsKey, R"({"updater":{"selfUpdateTarget":"/new","lastRunVersion":"1"}})");
  quiesce_writes();
  set_user_setting_bool("minimizeToTray", false);
  set_theme_source("light");
  remove_user_setting("updater", "lastRunVersion");
  EXPECT_EQ(set_document_field("updater", "x", 1).error().kind, StoreErrorKind::Quiesced);
  EXPECT_EQ(update_user_settings_group("updater", {}, {}).error().kind, StoreErrorKind::Quiesced);
  EXPECT_EQ(read_file(document(kUserSettingsKey)), R"({"updater":{"selfUpdateTarget":"/new","lastRunVersion":"1"}})");

  remove_user_setting_ignoring_quiesce("updater", "selfUpdateTarget");
  EXPECT_EQ(read_file(document(kUserSettingsKey)), R"({"updater":{"lastRunVersion":"1"}})");
}

TEST_F(UserSettings, NoConfigurationDirectoryDropsTheValue) {
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  const auto result = set_document_field("g", "x", 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, StoreErrorKind::ConfigDir);
  EXPECT_TRUE(user_setting_bool("x", true));
}

}  // namespace
}  // namespace quarn_store
