#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/config_home.hpp"
#include "quarn_zeph/settings_store.hpp"
#include "quarn_zeph/ui/settings/panes/security_privacy.hpp"

namespace quarn_zeph::settings_store {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;
using namespace ui::settings::panes::security_privacy;

using GuardedPrivacy = quarn_testing::ConfigHomeTest;

TEST_F(GuardedPrivacy, GuardsOnExactFileBytes) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> expected;  // the entry the pane read
    bool current_generation;
    const char* outcome;  // written, stale, conflict
    std::optional<std::string> after;  // none: unchanged
  };
  const Case cases[] = {
      {"no document", std::nullopt, std::nullopt, true, "written",
       R"({"privacyPreferences":[{"id":"u","isOptedIn":false,"privacyCenterSync":"pending"}]})"},
      {"a newer choice was made", std::nullopt, std::nullopt, false, "stale", std::nullopt},
      {"an entry appeared meanwhile", R"({"privacyPreferences":[{"id":"u","isOptedIn":true}]})", std::nullopt, true,
       "conflict", std::nullopt},
      {"expected equal but for key order",
       R"({"a":1,"privacyPreferences":[{"isOptedIn":true,"id":"u"},{"id":"v","isOptedIn":true},{"id":"u"}]})",
       R"({"id":"u","isOptedIn":true})", true, "written",
       R"({"a":1,"privacyPreferences":[{"id":"v","isOptedIn":true},{"id":"u","isOptedIn":false,"privacyCenterSync":"pending"}]})"},
      {"a number is not a boolean", R"({"privacyPreferences":[{"id":"u","isOptedIn":1}]})",
       R"({"id":"u","isOptedIn":true})", true, "conflict", std::nullopt},
      {"preferences held a string", R"({"privacyPreferences":"x"})", std::nullopt, true, "written",
       R"({"privacyPreferences":[{"id":"u","isOptedIn":false,"privacyCenterSync":"pending"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config());
    fs::create_directories(config());
    if (c.before) put("user-settings", *c.before);
    const std::uint64_t generation = next_privacy_generation("u");
    if (!c.current_generation) next_privacy_generation("u");
    std::optional<quarn_store::JsonBox> expected;
    if (c.expected) expected = *quarn_store::parse_json(*c.expected);
    bool stale = false;
    bool conflict = false;
    const auto written = update_privacy_preference_guarded(config(), "u", generation, expected, false, false, stale,
                                                           conflict);
    ASSERT_TRUE(written) << written.error().text();
    const std::string outcome = *written ? "written" : stale ? "stale" : conflict ? "conflict" : "nothing";
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_FALSE(stale && conflict);
    if (c.after) {
      EXPECT_EQ(read_file(document("user-settings")), *c.after);
    } else if (c.before) {
      EXPECT_EQ(read_file(document("user-settings")), *c.before);
    } else {
      EXPECT_FALSE(fs::exists(document("user-settings")));
    }
  }
}

TEST_F(GuardedPrivacy, AKeyRepeatingFileIsAnErrorWithNeitherFlag) {
  put("user-settings", R"({"a":1,"a":2})");
  const std::uint64_t generation = next_privacy_generation("u");
  bool stale = false;
  bool conflict = false;
  const auto written =
      update_privacy_preference_guarded(config(), "u", generation, std::nullopt, true, true, stale, conflict);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, quarn_store::StoreErrorKind::RepeatedKey);
  EXPECT_FALSE(stale || conflict);
}

}  // namespace
}  // namespace quarn_zeph::settings_store
