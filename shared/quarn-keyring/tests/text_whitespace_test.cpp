#include "quarn_keyring/text_whitespace.hpp"

#include <gtest/gtest.h>

namespace {

using namespace quarn_keyring;

TEST(TextWhitespace, CollapseReplacesEveryRunOnce) {
  const struct {
    std::string_view text;
    char32_t replacement;
    std::string_view collapsed;
  } cases[] = {
      {"  a \t\n b  ", U'-', "-a-b-"},
      {"a - b", U'-', "a---b"},
      {"", U'-', ""},
      {" \xC2\xA0\xE3\x80\x80\xEF\xBB\xBF ", U' ', " "},
      {"a\xC2\x85" "b", U' ', "a\xC2\x85" "b"},
      {"a  b", U'\u2014', "a\xE2\x80\x94" "b"},
      {"a \xFF b", U'_', "a_\xFF_b"},
      {"\xE2\x80\xA8x\xC2\xA0\xEF\xBB\xBFy\xE2\x80\xA8", U'-', "-x-y-"},
  };
  for (const auto& c : cases) EXPECT_EQ(collapse_whitespace(c.text, c.replacement), c.collapsed) << c.text;
}

TEST(TextWhitespace, TrimBothEnds) {
  EXPECT_EQ(trim_whitespace("\xEF\xBB\xBF x\xE3\x80\x80"), "x");
  EXPECT_EQ(trim_whitespace("   "), "");
  EXPECT_EQ(trim_whitespace("\xE2\x80\xA8\xC2\xA0" "a b\xEF\xBB\xBF\xE2\x80\xA9"), "a b");
  EXPECT_EQ(trim_whitespace(""), "");
  EXPECT_EQ(trim_whitespace("\xC2\x85x a\xC2\x85"), "\xC2\x85x a\xC2\x85");
  EXPECT_TRUE(is_text_whitespace(0xFEFF));
  EXPECT_FALSE(is_text_whitespace(0x85));
  EXPECT_FALSE(is_text_whitespace(0x200B));
}

}  // namespace
