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

}  // namespace
}  // namespace quarn_store
