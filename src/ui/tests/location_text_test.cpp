#include <gtest/gtest.h>

#include <string>

#include "quarn_zeph/ui/new_project/settings_panel_local_only.hpp"

namespace quarn_zeph::ui::new_project::settings_panel_local_only {
namespace {

TEST(LocationText, Rules) {
  const std::string long_component(255, 'a');
  const std::string four_byte = "\xF0\x9F\x98\x80";  // two UTF-16 units
  std::string long_emoji;
  for (int i = 0; i < 128; ++i) long_emoji += four_byte;  // 256 units
  std::string longest;
  for (int i = 0; i < 409; ++i) longest += "aaaaaaaaa/";
  longest += "aaaaaa";  // 4096 units
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"/home/u/Projects", true},
      {"//home///u/", true},
      {"/home/./u/../v", true},
      {"/home/ u", false},
      {"/home/u v", true},
      {"/home/a%b", false},
      {"/home/a:b", false},
      {"/home/a`b", false},
      {std::string("/home/a\0b", 9), false},
      {"/" + long_component, true},
      {"/" + long_component + "a", false},
      {"/" + long_emoji, false},
      {longest, true},
      {longest + "a", false},
  };
  for (const auto& [text, accepted] : cases) {
    EXPECT_EQ(is_acceptable_location_text(text), accepted) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace quarn_zeph::ui::new_project::settings_panel_local_only
