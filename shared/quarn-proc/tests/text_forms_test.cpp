#include "quarn_proc/text_forms.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarn_proc {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

TEST(AppendLossyUtf8, ReplacesEachMaximalInvalidSubpartOnce) {
  const std::string r(kFffd);
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82", r},                      // truncated: one subpart
      {"\xE2\x82" "x", r + "x"},            // cut short by an ASCII byte
      {"\xF0\x9F\x98", r},                  // truncated four-byte form
      {"\xED\xA0\x80", r + r + r},          // surrogate: the lead alone is the subpart
      {"\xC0\xAF", r + r},                  // overlong lead never starts a sequence
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string out = ">";
    append_lossy_utf8(out, c.bytes);
    EXPECT_EQ(out, ">" + c.text) << debug_quoted(c.bytes);
  }
}

// Callers holding secrets reserve the worst case up front and rely on the
// buffer never moving (a moved buffer would be freed unwiped).
TEST(AppendLossyUtf8, StaysInReservedRoom) {
  const std::string bytes(64, '\xFF');
  std::string out;
  out.reserve(bytes.size() * 3);
  const char* before = out.data();
  append_lossy_utf8(out, bytes);
  EXPECT_EQ(out.size(), bytes.size() * 3);
  EXPECT_EQ(out.data(), before);
}

}  // namespace
}  // namespace quarn_proc
