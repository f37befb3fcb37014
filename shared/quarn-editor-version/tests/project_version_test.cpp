#include "quarn_editor_version/project_version.hpp"

#include <gtest/gtest.h>

using namespace quarn_editor_version;

TEST(ProjectVersionFile, VersionAndRevision) {
  struct Case {
    std::string text;
    std::optional<std::string> version, revision;
  } cases[] = {
      {"\xEF\xBB\xBFm_EditorVersion: 2022.3.5f1\n", "2022.3.5f1", std::nullopt},
      {"  \tm_EditorVersion: 2022.3.5f1", "2022.3.5f1", std::nullopt},
      {"xm_EditorVersion: 2022.3.5f1", std::nullopt, std::nullopt},
      {"m_EditorVersion: '2022.3.5f1'   # pinned", "2022.3.5f1", std::nullopt},
      {"m_EditorVersion: 2022.3.5f1#x", "2022.3.5f1#x", std::nullopt},
      {"m_EditorVersion: # nothing", "", std::nullopt},
      {"m_EditorVersion: \"2022\"x", "\"2022\"x", std::nullopt},
      {"m_EditorVersion: \"2022", "\"2022", std::nullopt},
      {"m_EditorVersion: 6000.0.23f1\r\nm_EditorVersionWithRevision: 6000.0.23f1 (1c4764c07fb4)\r\n", "6000.0.23f1",
       "1c4764c07fb4"},
      {"m_EditorVersionWithRevision: 6000.0.23f1", std::nullopt, std::nullopt},
      {"m_EditorVersionWithRevision: 6000.0.23f1 (abc", std::nullopt, "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_project_version(c.text), (ProjectVersionInfo{c.version, c.revision})) << c.text;
  }
  EXPECT_EQ(extract_revision("6000.0.23f1 (abc) (def)"), "abc ");
  EXPECT_EQ(non_empty_editor_version_value("m_EditorVersion:\nm_EditorVersion: 1.2.3f4"), "1.2.3f4");
  EXPECT_EQ(editor_version_value("m_EditorVersion:\nm_EditorVersion: 1.2.3f4"), "");
}

TEST(ProjectVersionFile, TokensAndWhitespaceClasses) {
  EXPECT_EQ(find_version_token("m_EditorVersion: 2022.3.5F1\nm_EditorVersion: 2021.3.1f1", true,
                               WhitespaceClass::Ecmascript),
            "2021.3.1f1");
  EXPECT_EQ(find_version_token("m_EditorVersion:2022.3.5f1c1", true, WhitespaceClass::Ecmascript), "2022.3.5f1");
  EXPECT_EQ(find_version_token("a m_EditorVersion: latest x", false, WhitespaceClass::Ecmascript), "latest");
  EXPECT_TRUE(is_whitespace(WhitespaceClass::Ecmascript, 0xFEFF));
  EXPECT_FALSE(is_whitespace(WhitespaceClass::Ecmascript, 0x85));
  EXPECT_TRUE(is_whitespace(WhitespaceClass::Unicode, 0x85));
  EXPECT_FALSE(is_whitespace(WhitespaceClass::Ascii, 0xA0));
  EXPECT_EQ(trim_whitespace(WhitespaceClass::Ecmascript, "\xC2\xA0 x \xEF\xBB\xBF"), "x");
  EXPECT_EQ(unquote_value("'It' # c", WhitespaceClass::Ecmascript), "It");
  EXPECT_EQ(unquote_value("'It'# c", WhitespaceClass::Ecmascript), "'It'# c");
  EXPECT_EQ(unquote_value("My Game # comment", WhitespaceClass::Ecmascript), "My Game");
}

// Only a valid sequence can be white space: an overlong form of a space or a
// tab, a byte sequence cut short or a stray continuation byte is part of the
// value, never trimmed or taken for a separator.
TEST(ProjectVersionFile, InvalidUtf8IsNeverWhiteSpace) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
      {"\xE0\x80\x89x\xE0\x80\x89", "\xE0\x80\x89x\xE0\x80\x89"},
      {"\xC2 x \xC2", "\xC2 x \xC2"},
      {"\xA0x\xA0", "\xA0x\xA0"},
      {"\xE3\x80 x", "\xE3\x80 x"},
      {" \xE3\x80\x80x\xE2\x80\x80 ", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_whitespace(WhitespaceClass::Unicode, c.text), c.trimmed) << testing::PrintToString(c.text);
  }
  EXPECT_EQ(read_project_version("m_EditorVersion:\xC0\xA0" "2022.3.5f1").editor_version, "\xC0\xA0" "2022.3.5f1");
  EXPECT_EQ(find_version_token("m_EditorVersion: ab\xC0\xA0" "cd x", false, WhitespaceClass::Unicode),
            "ab\xC0\xA0" "cd");
  EXPECT_EQ(unquote_value("v\xC0\xA0# c", WhitespaceClass::Unicode), "v\xC0\xA0# c");
}
