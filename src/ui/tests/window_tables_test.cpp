#include <gtest/gtest.h>

#include <string>

#include "quarn_zeph/ui/settings.hpp"
#include "quarn_zeph/ui/settings/panes/security_privacy.hpp"
#include "quarn_zeph/ui/templates.hpp"

namespace quarn_zeph::ui {
namespace {

TEST(SettingsTabId, Labels) {
  const std::pair<const char*, const char*> cases[] = {
      {"Security & Privacy", "settings-tab-security-privacy"},
      {"Donn\xC3\xA9" "es", "settings-tab-donn-es"},
      {"&%!", "settings-tab-"},
      {"", "settings-tab-"},
      {"  About  Quarn 4 ", "settings-tab-about-quarn-4"},
      {"Appearance", "settings-tab-appearance"},
  };
  for (const auto& [label, id] : cases) EXPECT_EQ(settings::settings_tab_id(label), id) << label;
}

TEST(TemplatesSortOrder, TextsAndIndexes) {
  for (std::uint8_t i = 0; i < 6; ++i) EXPECT_EQ(templates::sort_index(templates::sort_text(i)), i);
  EXPECT_EQ(templates::sort_text(3), "createdDateDesc");
  EXPECT_EQ(templates::sort_index("AlphabeticalDesc"), 0);
  EXPECT_EQ(templates::sort_index(std::nullopt), 0);
  EXPECT_EQ(templates::sort_text(9), "alphabeticalAsc");
}

TEST(PrivacyGenerations, OnlyTheNewestChoiceIsCurrent) {
  using namespace settings::panes::security_privacy;
  EXPECT_FALSE(privacy_generation_is_current("never seen", 0));
  EXPECT_EQ(next_privacy_generation("u"), 1u);
  EXPECT_TRUE(privacy_generation_is_current("u", 1));
  EXPECT_EQ(next_privacy_generation("u"), 2u);
  EXPECT_FALSE(privacy_generation_is_current("u", 1));
  EXPECT_TRUE(privacy_generation_is_current("u", 2));
  EXPECT_FALSE(privacy_generation_is_current("v", 2));
}

}  // namespace
}  // namespace quarn_zeph::ui
