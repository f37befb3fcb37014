#include "quarn_editor_discovery/discovery.hpp"

#include <gtest/gtest.h>

namespace {

using quarn_editor_discovery::editor_executable_path;
using quarn_editor_discovery::is_version_named;
using quarn_editor_discovery::join_platform_path;
using quarn_editor_discovery::kFolderReleaseLetters;
using quarn_editor_discovery::Platform;

TEST(IsVersionNamed, FolderNamesWithTheFolderLetters) {
  struct Case {
    const char* name;
    bool named;
  };
  const Case cases[] = {
      {"2022.3.5f1", true},          {"6000.0.23f1", true},  {"2021.3.45f1-arm64", true},
      {"2023.2.0b16", true},         {"2022.3.5p2 (copy)", true}, {"2022.3.5|1", true},
      {"2022.3.5a1", true},          {"2022.3.5c1", false},  {"2022.3.5f", false},
      {"2022.3.f1", false},          {".3.5f1", false},      {"2022.3", false},
      {"2022.3.5", false},           {"", false},            {"2022..5f1", false},
      {"x2022.3.5f1", false},        {"2022.3.5F1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_version_named(c.name, kFolderReleaseLetters), c.named) << c.name;
}

TEST(IsVersionNamed, TheLetterIsOneDecodedCharacter) {
  EXPECT_TRUE(is_version_named("1.2.3\xC3\xA9" "4", U"\u00e9"));
  // A broken sequence is no letter at all.
  EXPECT_FALSE(is_version_named("1.2.3\xC3" "4", U"\u00e9f"));
  EXPECT_FALSE(is_version_named("1.2.3f1", U""));
  // Overlong encodings of "f" and "|", and an encoded surrogate, are no letters.
  for (const char* name : {"1.2.3\xC1\xA6" "1", "1.2.3\xE0\x81\xBC" "1", "1.2.3\xF0\x80\x81\xA6" "1"}) {
    EXPECT_FALSE(is_version_named(name, kFolderReleaseLetters)) << name;
  }
  EXPECT_FALSE(is_version_named("1.2.3\xED\xA0\x80" "1", U"\xD800f"));
}

TEST(JoinPlatformPath, AbsoluteRelativePartsReplaceTheBaseByPlatform) {
  EXPECT_EQ(join_platform_path("/a", "b", false), "/a/b");
  EXPECT_EQ(join_platform_path("/a/", "b", false), "/a/b");
  EXPECT_EQ(join_platform_path("/a", "/b", false), "/b");
  EXPECT_EQ(join_platform_path("", "b", false), "b");
  EXPECT_EQ(join_platform_path("/a", "", false), "/a");
  EXPECT_EQ(join_platform_path("/a", "C:\\x", false), "/a/C:\\x");
  EXPECT_EQ(join_platform_path("/a", "\\x", false), "/a/\\x");
  EXPECT_EQ(join_platform_path("C:\\a", "C:\\x", true), "C:\\x");
  EXPECT_EQ(join_platform_path("C:\\a", "\\x", true), "\\x");
  EXPECT_EQ(join_platform_path("C:\\a", "x", true), "C:\\a\\x");
  EXPECT_EQ(join_platform_path("C:/a/", "x", true), "C:/a/x");
}

TEST(EditorExecutablePath, EachPlatformsLayout) {
  EXPECT_EQ(editor_executable_path(Platform::Linux, "/opt/editors/2022.3.5f1"), "/opt/editors/2022.3.5f1/Editor/Vorna");
  EXPECT_EQ(editor_executable_path(Platform::Windows, "C:\\E"), "C:\\E\\Editor\\Vorna.exe");
  EXPECT_EQ(editor_executable_path(Platform::MacOs, "/Applications/E"), "/Applications/E/Vorna.app");
}

}  // namespace
