#include "quarn_store/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarn_store {
namespace {

// The first and last code point of each encoded length, where an encoder that
// picks the length or the lead-byte mask wrongly goes astray.
TEST(AppendUtf8, EncodesEachLengthAtItsBounds) {
  const struct {
    char32_t code_point;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out = "a";
    append_utf8(out, c.code_point);
    EXPECT_EQ(out, "a" + c.bytes) << std::hex << static_cast<unsigned>(c.code_point);
    EXPECT_EQ(invalid_utf8_offset(out), std::string::npos);
  }
}

TEST(TrimUnicodeSpace, TakesWhiteSpaceOfEveryLengthOffBothEnds) {
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {" \t\r\n\v\f x y \n", "x y"},
      {"\xC2\x85\xC2\xA0x\xC2\xA0", "x"},                      // NEL, no-break space
      {"\xE3\x80\x80x\xE2\x80\xAF\xE1\x9A\x80", "x"},         // ideographic, narrow no-break, ogham
      {"\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9", "x"},  // en quad .. hair space, separators
      {"\xE2\x81\x9Fx", "x"},                                    // medium mathematical space
      {"   ", ""},
      {"", ""},
      // Invalid UTF-8 and look-alikes are text, never white space.
      {"\xC0\xA0x\x85", "\xC0\xA0x\x85"},
      {"x\xE3\x80", "x\xE3\x80"},
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},  // zero-width space, BOM
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace quarn_store
