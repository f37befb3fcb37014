#include "quarn_zeph/ui/preferences.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/config_home.hpp"
#include "quarn_zeph/ui/settings/panes/security_privacy.hpp"

namespace quarn_zeph::ui {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;

using WindowPreferences = quarn_testing::ConfigHomeTest;

TEST_F(WindowPreferences, LearnTemplatesAndRemovalStamp) {
  new_project::mark_learn_templates_seen();  // no document: nothing written
  EXPECT_FALSE(fs::exists(document("firstTimeSettings")));
  put("firstTimeSettings", R"({"showLearnTemplates":false,"x":1})");
  fs::last_write_time(document("firstTimeSettings"), fs::file_time_type{});
  new_project::mark_learn_templates_seen();
  EXPECT_EQ(fs::last_write_time(document("firstTimeSettings")), fs::file_time_type{});
  put("firstTimeSettings", R"({"showLearnTemplates":"no","x":1})");
  new_project::mark_learn_templates_seen();
  EXPECT_EQ(read_file(document("firstTimeSettings")), R"({"showLearnTemplates":false,"x":1})");

  record_skip_remove_time(1700000000000);
  EXPECT_EQ(read_file(document("skipRemoveConfirmation")), R"({"always":false,"timestamp":1700000000000})");
}

TEST_F(WindowPreferences, PrivacyChoiceOutcomeCodes) {
  using namespace settings::panes::security_privacy;
  const std::uint64_t first = next_privacy_generation("u");
  EXPECT_EQ(save_privacy_choice("u", true, true, std::nullopt, first), PrivacySaveOutcome::Written);
  EXPECT_EQ(read_file(document("user-settings")),
            R"({"privacyPreferences":[{"id":"u","isOptedIn":true,"privacyCenterSync":"synced"}]})");
  EXPECT_EQ(save_privacy_choice("u", false, false, std::nullopt, first), PrivacySaveOutcome::Conflict);
  const std::uint64_t second = next_privacy_generation("u");
  EXPECT_EQ(save_privacy_choice("u", false, false, std::nullopt, first), PrivacySaveOutcome::Stale);
  quarn_store::quiesce_writes();
  EXPECT_EQ(save_privacy_choice("u", false, false, std::nullopt, second), PrivacySaveOutcome::Error);
  EXPECT_EQ(static_cast<int>(PrivacySaveOutcome::Error), 3);
}

}  // namespace
}  // namespace quarn_zeph::ui
