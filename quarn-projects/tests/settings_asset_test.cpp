#include "quarn_projects/settings_asset.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "foundation_testing/temp_dir.hpp"

using namespace quarn_projects;
using foundation_testing::TempDirTest;

namespace {

std::string asset(const std::string& lines) { return "%YAML 1.1\nPlayerSettings:\n" + lines; }

std::optional<std::string> text_of(const std::string& line, const char* key = "productName") {
  auto value = read_asset_value(asset(line), key);
  if (!value) return std::nullopt;
  return value->text;
}

}  // namespace

TEST(SettingsAsset, OneLineScalars) {
  struct Case {
    std::string line;
    std::optional<std::string> text;
  } cases[] = {
      {"  productName: 'It''s'\n", "It's"},
      {"  productName: \"a\\tb\"\n", "a\tb"},
      {"  productName: \"x\" # note\n", "x"},
      {"  productName: My Game # comment\n", "My Game"},
      {"  productName: a#b\n", "a#b"},
      {"  productName: \"\\u00e9\\U0001F600\\x41\"\n", "\xC3\xA9\xF0\x9F\x98\x80" "A"},
      {"  productName: \"\\ud83d\\ude00\"\n", "\xF0\x9F\x98\x80"},
      {"  productName:  |\n", "|"},
      {"  productName :  X\n", "X"},
      {"  productName:\n", std::nullopt},
      {"  productName: \n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.line), c.text) << c.line;

  const auto broken = parse_asset_scalar("\"abc");
  EXPECT_EQ(broken, (AssetScalar{"\"abc", true, true}));
  EXPECT_EQ(parse_asset_scalar("\"bad\\q\" # c"), (AssetScalar{"bad\\q", true, true}));
  EXPECT_EQ(parse_asset_scalar("\"x\"y"), (AssetScalar{"\"x\"y", true, true}));
  EXPECT_TRUE(settings_asset_is_irregular(asset("  productName: \"abc\n")));
  EXPECT_FALSE(settings_asset_is_irregular(asset("  productName: abc\n")));
}

TEST(SettingsAsset, BlockScalars) {
  const std::string tail = "    line one\n    line two\n  productGUID: x\n";
  EXPECT_EQ(text_of("  productName: |\n" + tail), "line one\nline two\n");
  EXPECT_EQ(text_of("  productName: >\n" + tail), "line one line two\n");
  EXPECT_EQ(text_of("  productName: |-\n" + tail), "line one\nline two");
  EXPECT_EQ(text_of("  productName: |+\n    line one\n    line two\n\n\n"), "line one\nline two\n\n\n");
  EXPECT_EQ(text_of("  productName: |\n  productGUID: x\n"), "");
  EXPECT_EQ(text_of("  productName: |\n\n    content\n"), "\n\ncontent\n");
  EXPECT_EQ(text_of("  productName: >\n    a\n      more\n    b\n"), "a\n  more\nb\n");
  EXPECT_EQ(text_of("  productName: |2\n      deep\n"), "  deep\n");
  EXPECT_EQ(text_of("  productName: |0\n"), "|0");
  EXPECT_EQ(text_of("  productName: |++\n"), "|++");
}

TEST(SettingsAsset, CoreSchemaAndFields) {
  for (const char* zero : {"0", "-0", "00", "0.0", ".0", "0.", "0e7", "0x0", "0o00"}) {
    EXPECT_TRUE(is_zero_scalar(zero)) << zero;
  }
  for (const char* other : {"0.5", ".inf", ".nan", "true", "", "0x", "abc", "1"}) {
    EXPECT_FALSE(is_zero_scalar(other)) << other;
  }
  for (const char* non_string : {"~", "Null", "TRUE", "-.inf", "0o17", "0xFF", "+1.5e3", "[a]", "{}"}) {
    EXPECT_TRUE(is_non_string_scalar(non_string)) << non_string;
  }
  for (const char* string : {"", "yes", "0o8", "1.2.3", "e5", "+-1"}) EXPECT_FALSE(is_non_string_scalar(string)) << string;

  auto fields = read_settings_asset_fields(asset(
      "  productName: 123\n  projectName: 123\n  cloudProjectId: null\n  organizationId: \"null\"\n"
      "  productGUID: 0\n  cloudEnabled: 0\n"));
  EXPECT_FALSE(fields.product_name);
  EXPECT_EQ(fields.project_name, "123");
  EXPECT_FALSE(fields.cloud_project_id);
  EXPECT_EQ(fields.organization_id, "null");
  EXPECT_FALSE(fields.product_guid);
  EXPECT_TRUE(fields.cloud_enabled_is_zero);
  EXPECT_EQ(read_settings_asset_fields(asset("  productName: '2048'\n")).product_name, "2048");
  EXPECT_FALSE(read_settings_asset_fields(asset("  cloudEnabled: 1\n")).cloud_enabled_is_zero);
  EXPECT_FALSE(read_settings_asset_fields(asset("  cloudEnabled: '0'\n")).cloud_enabled_is_zero);
}

TEST(SettingsAsset, LineEditsKeepEveryOtherByte) {
  EXPECT_EQ(rewrite_asset_lines("a\r\n  cloudProjectId: old\r\nb", {{"cloudProjectId", "new"}}),
            "a\r\n  cloudProjectId: new\nb");
  const std::string without = "\xEF\xBB\xBFPlayerSettings:\r\n  x: 1";
  EXPECT_EQ(rewrite_asset_lines(without, {{"cloudProjectId", "new"}}), without);
  EXPECT_EQ(rewrite_asset_lines("  a: 1\n  a: 2\n  ab: 3\n  a : 4\n", {{"a", "v"}}), "  a: v\n  a: v\n  ab: 3\n  a : 4\n");
  const auto cleared = rewrite_asset_lines(asset("  projectName: p\n"), {{"projectName", std::nullopt}});
  EXPECT_EQ(cleared, asset("  projectName: \n"));
  EXPECT_FALSE(read_asset_text(cleared, "projectName"));
}

// A value that would change the meaning of the file is written quoted and
// reads back as exactly the value that was set.
TEST(SettingsAsset, ValuesThatWouldBreakTheFormatAreQuoted) {
  const std::string values[] = {"plain-id-123", "two\nlines",   "a: b",    "x #y",  " padded ", "\"quoted", "'single",
                                "|block",       ">fold",        "[list",   "{map",  "null",     "true",     "0",
                                "12.5",         "back\\slash",  "tab\tin", "- dash", "ends:",   "#hash"};
  for (const auto& value : values) {
    const auto edited = rewrite_asset_lines(asset("  projectName: old\n  organizationId: o\n"), {{"projectName", value}});
    EXPECT_EQ(read_asset_value(edited, "projectName")->text, value) << edited;
    EXPECT_EQ(read_asset_text(edited, "organizationId"), "o") << edited;
    EXPECT_FALSE(settings_asset_is_irregular(edited)) << edited;
  }
  EXPECT_EQ(asset_value_text("plain-id-123"), "plain-id-123");
}

TEST(SettingsAsset, IrregularTexts) {
  EXPECT_TRUE(settings_asset_is_irregular("PlayerSettings:\n  a: 1"));
  EXPECT_TRUE(settings_asset_is_irregular("  PlayerSettings:\n"));
  EXPECT_TRUE(settings_asset_is_irregular(""));
  EXPECT_FALSE(settings_asset_is_irregular("PlayerSettings: \t\n"));
}

// White space is read from valid UTF-8 only: an overlong space, a lead
// byte before a space or a stray continuation byte after a closing quote or
// after the root key is text, so the value is a broken quote and the root
// line is not the root.
TEST(SettingsAsset, InvalidUtf8IsNeverValueSpace) {
  for (std::string_view after : {"\xC0\xA0", "\xC2 # c", "\xE0\x80\xA0", "\xA0", " \xC0\xA0# c"}) {
    const std::string raw = "\"x\"" + std::string(after);
    EXPECT_EQ(parse_asset_scalar(raw), (AssetScalar{raw, true, true})) << testing::PrintToString(raw);
  }
  EXPECT_EQ(parse_asset_scalar("\"x\"\xC2\xA0\xE3\x80\x80# c"), (AssetScalar{"x", false, false}));
  for (std::string_view end : {"\xC0\xA0", "\xC2\xA0\xA0", "\xE2\x80"}) {
    const std::string text = "PlayerSettings:" + std::string(end) + "\n";
    EXPECT_TRUE(settings_asset_is_irregular(text)) << testing::PrintToString(text);
  }
  EXPECT_FALSE(settings_asset_is_irregular("PlayerSettings:\xC2\xA0\xE2\x80\xA8 \n"));
}

class SettingsAssetFileTest : public TempDirTest {
 protected:
  std::string project() const { return (temp / "P").string(); }
  void write_asset(const std::string& text) const { temp.write_file("P/ProjectSettings/ProjectSettings.asset", text); }
};

TEST_F(SettingsAssetFileTest, ProductGuidLookup) {
  EXPECT_FALSE(read_product_guid(project()));
  write_asset(asset("  productGUID:x\n  productGUID: a b\n  productGUID: 0123abcd\r\n"));
  EXPECT_EQ(read_product_guid(project()), "0123abcd");
  write_asset(asset("  productGUID: \"abc\"\n"));
  EXPECT_EQ(read_product_guid(project()), "\"abc\"");
  write_asset(asset("  productGUID: abc # c\n"));
  EXPECT_FALSE(read_product_guid(project()));
}

TEST_F(SettingsAssetFileTest, CloudLinkStateAndTheSizeLimit) {
  EXPECT_FALSE(cloud_link_state(project()));
  write_asset(asset("  cloudProjectId: p\n  organizationId: o\n"));
  EXPECT_EQ(cloud_link_state(project()), true);
  write_asset(asset("  cloudProjectId: p\n"));
  EXPECT_EQ(cloud_link_state(project()), false);
  write_asset("PlayerSettings:\n  cloudProjectId: p");
  EXPECT_EQ(cloud_link_state(project()), std::nullopt);
  write_asset("PlayerSettings:\n  cloudProjectId: p\n  organizationId: o");
  EXPECT_EQ(cloud_link_state(project()), true);
  std::string big = asset("  cloudProjectId: p\n  organizationId: o\n");
  big.resize(1'048'577, '\n');
  write_asset(big);
  EXPECT_EQ(cloud_link_state(project()), std::nullopt);
  EXPECT_FALSE(read_product_guid(project()));
}

TEST_F(SettingsAssetFileTest, WritingReplacesTheFileWholeOrNotAtAll) {
  write_asset(asset("  projectName: old\n"));
  const auto file = temp / "P" / "ProjectSettings" / "ProjectSettings.asset";
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(write_settings_asset(project(), asset("  projectName: new\n")));
  EXPECT_EQ(foundation_testing::read_file(file), asset("  projectName: new\n"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  const auto refused = write_settings_asset(project(), std::string(1'048'577, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(foundation_testing::read_file(file), asset("  projectName: new\n"));
  EXPECT_TRUE(read_cloud_enabled_flag(project()) == false);
}
