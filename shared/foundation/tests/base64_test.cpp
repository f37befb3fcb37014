#include "foundation/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace foundation {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The test vectors of RFC 4648 in both alphabets, and bytes whose symbols
// differ between them.
TEST(Base64, EncodesBothAlphabets) {
  const struct {
    std::string bytes;
    std::string standard;
    std::string url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.standard) << c.bytes;
    EXPECT_EQ(base64_encode(bytes_of(c.bytes)), c.standard) << c.bytes;
    EXPECT_EQ(base64url_encode(bytes_of(c.bytes)), c.url) << c.bytes;
    const std::vector<std::uint8_t> raw(c.bytes.begin(), c.bytes.end());
    if (!c.bytes.empty()) {
      EXPECT_EQ(base64_decode(c.standard), raw) << c.standard;
    }
    EXPECT_EQ(base64_decode_lenient(c.url), raw) << c.url;
    EXPECT_EQ(base64_decode_lenient(c.standard), raw) << c.standard;
  }
}

TEST(Base64, StrictStandardAlphabet) {
  const struct {
    const char* text;
    std::optional<std::vector<std::uint8_t>> bytes;
  } cases[] = {
      {"YWJj", std::vector<std::uint8_t>{'a', 'b', 'c'}},
      {"YWI=", std::vector<std::uint8_t>{'a', 'b'}},
      {"YR==", std::vector<std::uint8_t>{'a'}},  // leftover bits ignored
      {"YQ==", std::vector<std::uint8_t>{'a'}},
      {"Y===", std::nullopt},
      {"YQ=a", std::nullopt},
      {"YQ==YWJj", std::nullopt},
      {"YW-j", std::nullopt},
      {"YWJ", std::nullopt},
      {"", std::nullopt},
      {"YW J", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
}

TEST(Base64, LenientTakesEitherAlphabetWithOrWithoutPadding) {
  const auto bytes = [](std::string_view text) -> std::string {
    const auto decoded = base64_decode_lenient(text);
    if (!decoded) return "<absent>";
    return std::string(decoded->begin(), decoded->end());
  };
  for (const char* a : {"QQ", "QQ==", "QQ=====", "QR"}) EXPECT_EQ(bytes(a), "A") << a;
  EXPECT_EQ(bytes("Q"), "<absent>");
  EXPECT_EQ(bytes("Q=Q"), "<absent>");
  EXPECT_EQ(bytes("QQ$"), "<absent>");
  EXPECT_EQ(bytes(""), "");
  EXPECT_EQ(bytes("=="), "");
  EXPECT_EQ(bytes("+/8"), bytes("-_8"));
  EXPECT_EQ(bytes("+/8"), "\xFB\xFF");
  EXPECT_EQ(bytes("eyJleHAiOjF9"), "{\"exp\":1}");
}

}  // namespace
}  // namespace foundation
