#include "quarn_projects/folder_scans.hpp"

#include <gtest/gtest.h>

#include "foundation_testing/temp_dir.hpp"

using namespace quarn_projects;
using foundation_testing::TempDirTest;

TEST_F(TempDirTest, ExistenceIgnoringLetterCase) {
  std::filesystem::create_directories(temp / "u" / "game" / "Assets");
  EXPECT_TRUE(path_exists_ignoring_case((temp / "u" / "game").string()));
  EXPECT_TRUE(path_exists_ignoring_case((temp / "u" / "Game" / "assets").string()));
  EXPECT_TRUE(path_exists_ignoring_case((temp / "U" / "GAME" / "./Assets").string()));
  EXPECT_FALSE(path_exists_ignoring_case((temp / "u" / "game" / "Other").string()));
  EXPECT_FALSE(path_exists_ignoring_case("relative/that/does/not/exist"));
  EXPECT_FALSE(path_exists_ignoring_case(""));
}

// Names that only the full lower-case mapping matches: a dotted capital I
// becomes two characters, a final capital sigma the final small sigma.
TEST_F(TempDirTest, ExistenceIgnoringCaseUsesFullLowerCasing) {
  std::filesystem::create_directories(temp / "\xC4\xB0X" / "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3");
  const struct {
    std::string path;
    bool exists;
  } cases[] = {
      {"i\xCC\x87x", true},
      {"i\xCC\x87X/\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", true},
      {"\xC4\xB0x/\xCE\x9F\xCE\xB4\xCE\xBF\xCF\x82", true},
      {"ix", false},
      {"i\xCC\x87x/\xCE\xBF\xCE\xB4\xCE\xBF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_exists_ignoring_case((temp / c.path).string()), c.exists) << c.path;
}

TEST_F(TempDirTest, NextFreeProjectNameTable) {
  struct Case {
    std::vector<std::string> entries;
    std::string expected;
  } cases[] = {
      {{}, "My project"},
      {{"My project"}, "My project (1)"},
      {{"My project", "My project (1)", "My project (7)"}, "My project (8)"},
      {{"My project (3)"}, "My project (4)"},
      {{"Old My project (12)"}, "My project (13)"},
      {{"My project (x)"}, "My project"},
      {{"My project (18446744073709551615)", "My project"}, "My project (18446744073709551615)"},
      {{"My project (99999999999999999999)", "My project"}, "My project (1)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto location = temp / std::to_string(n++);
    std::filesystem::create_directories(location);
    for (const auto& entry : c.entries) std::filesystem::create_directories(location / entry);
    EXPECT_EQ(next_free_project_name(location, "My project"), c.expected) << location;
  }
  EXPECT_EQ(next_free_project_name(temp / "missing", "My project"), "My project");
}

TEST_F(TempDirTest, SizeEstimateSkipsEditorAndIgnoredFolders) {
  temp.write_file("P/top.bin", std::string(10, 'x'));
  temp.write_file("P/Library/cache", std::string(1000, 'x'));
  temp.write_file("P/Assets/Library/five", "12345");
  EXPECT_EQ(estimate_project_size(temp / "P"), 15u + 0u);

  temp.write_file("P/.gitignore", "/Recordings/\nCaptures\n*.log\nAssets/Big\n!keep\n# comment\n");
  temp.write_file("P/Recordings/a", std::string(100, 'x'));
  temp.write_file("P/Assets/Recordings/b", "123");
  temp.write_file("P/Assets/Captures/c", std::string(100, 'x'));
  temp.write_file("P/Assets/Big/d", "1234567");
  temp.write_file("P/Assets/Recordings2", "1");
  temp.write_file("P/.git/objects/x", std::string(100, 'x'));
  temp.write_file("P/.env", "12");
  std::filesystem::create_directories(temp / "huge");
  temp.write_file("huge/blob", std::string(5000, 'x'));
  std::filesystem::create_directory_symlink(temp / "huge", temp / "P" / "link");
  const auto gitignore = std::filesystem::file_size(temp / "P" / ".gitignore");
  const auto link = (temp / "huge").string().size();
  EXPECT_EQ(estimate_project_size(temp / "P"), 15u + gitignore + 3 + 7 + 1 + 2 + link);
  EXPECT_FALSE(estimate_project_size(temp / "missing"));
}
