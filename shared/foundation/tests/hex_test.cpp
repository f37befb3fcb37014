#include "foundation/hex.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace foundation {
namespace {

TEST(Hex, EncodesAndDecodesBytes) {
  const std::uint8_t bytes[] = {0x00, 0x0a, 0xff};
  EXPECT_EQ(hex_lower(bytes), "000aff");
  std::string upper = "%";
  append_hex_upper(upper, 0xab);
  EXPECT_EQ(upper, "%AB");
  using Bytes = std::vector<std::uint8_t>;
  const struct {
    std::string_view hex;
    std::optional<Bytes> bytes;
  } cases[] = {
      {"000aff", Bytes{0x00, 0x0a, 0xff}},
      {"DeadBEEF", Bytes{0xde, 0xad, 0xbe, 0xef}},
      {"", Bytes{}},
      {"abc", std::nullopt},  // odd length
      {"0g", std::nullopt},
      {"0x", std::nullopt},
      {" 0a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_decode(c.hex), c.bytes) << c.hex;
}

TEST(Hex, DigitValuesCoverBothCasesAndNothingElse) {
  std::string digits;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (!is_hex_digit(c)) continue;
    digits += c;
    EXPECT_EQ(kHexDigitsLower[static_cast<std::size_t>(hex_digit_value(c))], c | 0x20) << b;
  }
  EXPECT_EQ(digits, "0123456789ABCDEFabcdef");
}

}  // namespace
}  // namespace foundation
