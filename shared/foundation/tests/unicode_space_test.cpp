#include "foundation/unicode_space.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foundation {
namespace {

TEST(TrimUnicodeSpace, TakesWhiteSpaceOfEveryLengthOffBothEnds) {
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {" \t\r\n\v\f x y \n", "x y"},
      {"\xC2\x85\xC2\xA0x\xC2\xA0", "x"},                          // NEL, no-break space
      {"\xE3\x80\x80x\xE2\x80\xAF\xE1\x9A\x80", "x"},              // ideographic, narrow no-break, ogham
      {"\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9", "x"},  // en quad .. hair space, separators
      {"\xE2\x81\x9Fx", "x"},                                      // medium mathematical space
      {"   ", ""},
      {"", ""},
      // Invalid UTF-8 and look-alikes are text, never white space.
      {"\xC0\xA0x\x85", "\xC0\xA0x\x85"},
      {"x\xE3\x80", "x\xE3\x80"},
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},  // zero-width space, BOM
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.text;
}

TEST(UnicodeSpace, MeasuresTheCharacterAtEitherEnd) {
  EXPECT_EQ(leading_unicode_space("\xE3\x80\x80x"), 3U);
  EXPECT_EQ(leading_unicode_space("x "), 0U);
  EXPECT_EQ(trailing_unicode_space("x\xC2\xA0"), 2U);
  EXPECT_EQ(trailing_unicode_space("x\xE2\x80\x8B"), 0U);  // zero-width space
  EXPECT_EQ(trailing_unicode_space(""), 0U);
}

TEST(SplitUnicodeSpace, CutsAtEveryRunAndDropsEmptyPieces) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(split_unicode_space("  sha256-a\xC2\xA0\tsha512-b\xE3\x80\x80 c "), (Pieces{"sha256-a", "sha512-b", "c"}));
  EXPECT_EQ(split_unicode_space("one"), (Pieces{"one"}));
  EXPECT_EQ(split_unicode_space(" \xE2\x80\xA8 "), Pieces{});
  EXPECT_EQ(split_unicode_space(""), Pieces{});
  EXPECT_EQ(split_unicode_space("a\xE2\x80\x8B"
                                "b"),
            (Pieces{"a\xE2\x80\x8B"
                    "b"}));
}

}  // namespace
}  // namespace foundation
