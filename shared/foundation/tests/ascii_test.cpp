#include "foundation/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace foundation {
namespace {

// Only the 26 letters change: the bytes around them, digits, punctuation and
// every byte of a UTF-8 sequence (here É, ß, the Kelvin sign and a lone 0xC9)
// stay as they are.
TEST(AsciiCase, FoldsOnlyTheTwentySixLetters) {
  const struct {
    std::string text;
    std::string lower;
    std::string upper;
  } cases[] = {
      {"AZaz@[`{09", "azaz@[`{09", "AZAZ@[`{09"},
      {"X86_64", "x86_64", "X86_64"},
      {"\xC3\x89t\xC3\x89", "\xC3\x89t\xC3\x89", "\xC3\x89T\xC3\x89"},
      {"Stra\xC3\x9F" "e \xE2\x84\xAA \xC9", "stra\xC3\x9F" "e \xE2\x84\xAA \xC9", "STRA\xC3\x9F" "E \xE2\x84\xAA \xC9"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_lowercase(c.text), c.lower) << c.text;
    EXPECT_EQ(ascii_uppercase(c.text), c.upper) << c.text;
  }
}

TEST(AsciiCase, ComparesWholeTextsPrefixesAndSuffixes) {
  const struct {
    std::string_view text;
    std::string_view other;
    bool equal;
    bool starts;
    bool ends;
  } cases[] = {
      {"Content-Type", "content-TYPE", true, true, true},
      {"CONNECT host", "connect", false, true, false},
      {"editor.TAR.XZ", ".tar.xz", false, false, true},
      {"short", "shorter", false, false, false},
      {"a@", "A`", false, false, false},  // '@' and '`' sit next to the letters but are not letters
      {"", "", true, true, true},
      {"any", "", false, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_iequals(c.text, c.other), c.equal) << c.text << " / " << c.other;
    EXPECT_EQ(ascii_istarts_with(c.text, c.other), c.starts) << c.text << " / " << c.other;
    EXPECT_EQ(ascii_iends_with(c.text, c.other), c.ends) << c.text << " / " << c.other;
  }
}

TEST(AsciiSpace, TrimsTheSixControlAndSpaceBytesOnly) {
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {" \t\n\v\f\rx y\r\n", "x y"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break space is Unicode white space, not ASCII
      {std::string("\0x", 2), std::string("\0x", 2)},
      {"\x1C" "x", "\x1C" "x"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_ascii_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace foundation

namespace foundation {
namespace {

TEST(AsciiClasses, LettersAndDigitsAreTheAsciiOnesOnly) {
  std::string letters;
  std::string digits;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (is_ascii_alpha(c)) letters += c;
    if (is_ascii_digit(c)) digits += c;
    EXPECT_EQ(is_ascii_alnum(c), is_ascii_alpha(c) || is_ascii_digit(c)) << b;
  }
  EXPECT_EQ(letters, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(digits, "0123456789");
}

}  // namespace
}  // namespace foundation
