#include <gtest/gtest.h>

#include "quarn_store/json_library.hpp"
#include "quarn_update/updater.hpp"

namespace up = quarn_update::updater;

namespace {

quarn_store::Json json(std::string_view text) {
  auto value = quarn_store::parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : quarn_store::Json();
}

}  // namespace

TEST(LenientReaders, WrongTypesReadAsAbsent) {
  struct NumberCase {
    const char* value;
    std::optional<double> read;
  };
  for (const auto& c : {NumberCase{"1048576", 1048576.0}, NumberCase{"12.5", 12.5}, NumberCase{"-3", -3.0},
                        NumberCase{"18446744073709551615", 18446744073709551615.0}, NumberCase{"\"1048576\"", {}},
                        NumberCase{"null", {}}, NumberCase{"true", {}}, NumberCase{"[1]", {}}, NumberCase{"{}", {}}}) {
    EXPECT_EQ(up::lenient_number(json(c.value)), c.read) << c.value;
  }
  struct TextCase {
    const char* value;
    std::optional<std::string> read;
  };
  for (const auto& c : {TextCase{R"("  /maps/a.map")", "  /maps/a.map"}, TextCase{R"("   ")", {}},
                        TextCase{R"("")", {}}, TextCase{R"("\u00a0\u2028\t")", {}}, TextCase{R"("\ufeff")", "\xEF\xBB\xBF"},
                        TextCase{"5", {}}, TextCase{"null", {}}, TextCase{R"(["x"])", {}}}) {
    EXPECT_EQ(up::lenient_text(json(c.value)), c.read) << c.value;
  }
}

TEST(LenientReaders, SignatureEntriesKeepOnlyThoseThatConvert) {
  using Entries = std::vector<up::SignatureEntry>;
  struct Case {
    const char* value;
    Entries read;
  };
  const Case cases[] = {
      {R"([{"keyId":"k1","signature":5},{"keyId":"k2","signature":"s2"}])", {{"k2", "s2"}}},
      {R"([{"signature":"s"},{"keyId":7,"signature":"t"},"s",null,[{"signature":"u"}]])", {{"", "s"}, {"", "t"}}},
      {R"({"signature":"s"})", {}},
      {"null", {}},
      {"[]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(up::lenient_signatures(json(c.value)), c.read) << c.value;
}

TEST(LenientReaders, MalformedJsonFailsTheWholeFeed) {
  auto feed = up::read_lenient_members(
      R"({"version":"1.2.3","size":"1048576","blockMapSize":2048,"stagingPercentage":12.5,)"
      R"("blockMapUrl":"   ","signature":5,"signatures":[{"keyId":"a"},{"keyId":"b","signature":"sig"}]})");
  ASSERT_TRUE(feed.has_value());
  EXPECT_EQ(feed->size, std::nullopt);
  EXPECT_EQ(feed->blockMapSize, 2048.0);
  EXPECT_EQ(feed->stagingPercentage, 12.5);
  EXPECT_EQ(feed->blockMapUrl, std::nullopt);
  EXPECT_EQ(feed->signature, std::nullopt);
  EXPECT_EQ(feed->signatures, (std::vector<up::SignatureEntry>{{"b", "sig"}}));

  for (const char* bad : {R"({"blockMapUrl":"unterminated})", R"({"size":nul})", R"({"size":01})", R"({"signatures":[1,]})"}) {
    EXPECT_FALSE(up::read_lenient_members(bad).has_value()) << bad;
  }
  auto absent = up::read_lenient_members("[]");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->size.has_value());
  EXPECT_TRUE(absent->signatures.empty());
}
