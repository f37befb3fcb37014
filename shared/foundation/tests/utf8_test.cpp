#include "foundation/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foundation {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// The first and last code point of each encoded length, where an encoder that
// picks the length or the lead-byte mask wrongly goes astray.
TEST(AppendUtf8, EncodesEachLengthAtItsBounds) {
  const struct {
    char32_t code_point;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')},   {0x7F, "\x7F"},           {0x80, "\xC2\x80"},       {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},        {0xFFFD, "\xEF\xBF\xBD"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out = "a";
    append_utf8(out, c.code_point);
    EXPECT_EQ(out, "a" + c.bytes) << std::hex << static_cast<unsigned>(c.code_point);
    EXPECT_EQ(invalid_utf8_offset(out), std::string::npos);
    EXPECT_EQ(code_points_per_byte(out), (std::vector<char32_t>{U'a', c.code_point}));
  }
}

// The two lossy decoders side by side: they agree on valid text and on a
// lone bad byte, and differ where an invalid sequence is longer than a byte.
TEST(LossyUtf8, ReplacesPerByteOrPerMaximalSubpart) {
  const std::string r(kFffd);
  const struct {
    std::string bytes;
    std::string per_byte;
    std::string per_subpart;
  } cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b", "a" + r + "b"},
      {"\xE2\x82", r + r, r},  // truncated: one subpart
      {"\xE2\x82"
       "x",
       r + r + "x", r + "x"},                              // cut short by an ASCII byte
      {"\xF0\x9F\x98", r + r + r, r},                      // truncated four-byte form
      {"\xED\xA0\x80", r + r + r, r + r + r},              // surrogate: the lead alone is the subpart
      {"\xC0\xAF", r + r, r + r},                          // overlong lead never starts a sequence
      {"\xE0\x80\xAF", r + r + r, r + r + r},              // overlong three-byte form
      {"\xF4\x90\x80\x80", r + r + r + r, r + r + r + r},  // past U+10FFFF
      {"\xEF\xBF\xBD", r, r},                              // a real U+FFFD stays one
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8_per_byte(c.bytes), c.per_byte) << testing::PrintToString(c.bytes);
    EXPECT_EQ(lossy_utf8_per_subpart(c.bytes), c.per_subpart) << testing::PrintToString(c.bytes);
    EXPECT_EQ(lossy_utf8_per_subpart_unmoved(c.bytes), c.per_subpart) << testing::PrintToString(c.bytes);
    std::string out = ">";
    append_lossy_utf8_per_subpart(out, c.bytes);
    EXPECT_EQ(out, ">" + c.per_subpart);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.per_byte);
  }
}

// Callers holding secrets reserve the worst case up front and rely on the
// buffer never moving (a moved buffer would be freed unwiped).
TEST(LossyUtf8, AppendStaysInReservedRoom) {
  const std::string bytes(64, '\xFF');
  std::string out;
  out.reserve(bytes.size() * 3);
  const char* before = out.data();
  append_lossy_utf8_per_subpart(out, bytes);
  EXPECT_EQ(out.size(), bytes.size() * 3);
  EXPECT_EQ(out.data(), before);
  // The unmoved form reserves that room itself before it writes anything.
  const std::string whole = lossy_utf8_per_subpart_unmoved(bytes);
  EXPECT_EQ(whole.size(), bytes.size() * 3);
  EXPECT_GE(whole.capacity(), bytes.size() * 3);
}

TEST(Utf8CodePoints, DecodeAndReplacePerByteOrPerSubpart) {
  const std::string text = "a\xC3\xA9\xE2\x82\xF0\x9F\x98\x80";  // a, é, a truncated sequence, an emoji
  EXPECT_EQ(code_points_per_byte(text), (std::vector<char32_t>{U'a', 0xE9, 0xFFFD, 0xFFFD, 0x1F600}));
  EXPECT_EQ(code_points_per_subpart(text), (std::vector<char32_t>{U'a', 0xE9, 0xFFFD, 0x1F600}));

  const Utf8Char emoji = decode_utf8_at(text, 5);
  EXPECT_EQ(emoji.code_point, 0x1F600U);
  EXPECT_EQ(emoji.length, 4U);
  const Utf8Char broken = decode_utf8_at(text, 3);
  EXPECT_EQ(broken.code_point, 0xFFFDU);
  EXPECT_EQ(broken.length, 1U);
  EXPECT_EQ(invalid_utf8_offset(text), 3U);
}

TEST(Utf8Prefix, CutsOnACharacterBoundaryWithinTheLimit) {
  const std::string text =
      "ab\xE2\x82\xAC"
      "c";  // a, b, the euro sign, c
  const struct {
    std::size_t limit;
    std::string_view prefix;
  } cases[] = {{0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab"}, {5, "ab\xE2\x82\xAC"}, {6, text}, {100, text}};
  for (const auto& c : cases) EXPECT_EQ(utf8_prefix_within(text, c.limit), c.prefix) << c.limit;
}

}  // namespace
}  // namespace foundation
