#include "quarn_projects/folder_facts.hpp"

#include <gtest/gtest.h>

#include "foundation_testing/temp_dir.hpp"

using namespace quarn_projects;
using foundation_testing::TempDirTest;

TEST_F(TempDirTest, EditorVersionOfAFolder) {
  const auto read = [&](const std::string& name) { return read_project_editor_version((temp / name).string()); };
  temp.write_file("A/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.5f1\n");
  EXPECT_EQ(read("A"), (EditorVersionFacts{"2022.3.5f1", std::nullopt}));
  temp.write_file("B/ProjectSettings/ProjectVersion.txt",
                  "\xEF\xBB\xBFm_EditorVersion: 6000.0.1f1\nm_EditorVersionWithRevision: 6000.0.1f1 (deadbeef)\n");
  EXPECT_EQ(read("B"), (EditorVersionFacts{"6000.0.1f1", "deadbeef"}));
  temp.write_file("C/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: latest\n");
  EXPECT_EQ(read("C").error(), VersionReadFailure::Corrupt);
  temp.write_file("D/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: \xff\n");
  EXPECT_EQ(read("D").error(), VersionReadFailure::ReadFailed);
  std::filesystem::create_directories(temp / "E" / "ProjectSettings" / "ProjectVersion.txt");
  EXPECT_EQ(read("E").error(), VersionReadFailure::ReadFailed);
  EXPECT_EQ(read("F").error(), VersionReadFailure::FileMissing);
  EXPECT_EQ(version_read_failure_label(VersionReadFailure::FileMissing), "file-missing");
}

TEST_F(TempDirTest, ProjectFoldersOfALocation) {
  for (const char* name : {"Zeta", "alpha", ".hidden", "Beta"}) {
    temp.write_file(std::string("L/") + name + "/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 1.0.0f1\n");
  }
  std::filesystem::create_directories(temp / "L" / "NotProject" / "ProjectSettings" / "ProjectVersion.txt");
  temp.write_file("elsewhere/Linked/ProjectSettings/ProjectVersion.txt", "x");
  std::filesystem::create_directory_symlink(temp / "elsewhere" / "Linked", temp / "L" / "Linked");
  const auto base = (temp / "L").string();
  EXPECT_EQ(list_project_folders(base),
            (std::vector<std::string>{base + "/Beta", base + "/Linked", base + "/Zeta", base + "/alpha"}));
  EXPECT_FALSE(list_project_folders((temp / "missing").string()));
}

TEST(FolderFacts, CustomEditorNamedInQuarnInfo) {
  struct Case {
    const char* text;
    bool named;
  } cases[] = {
      {R"({"customEditor":{"absolutePath":"","relativePath":"Editor/x"}})", true},
      {R"({"customEditor":{"absolutePath":"","relativePath":""}})", false},
      {R"({"customEditor":{"absolutePath":0,"relativePath":true}})", true},
      {R"({"customEditor":{"absolutePath":null,"relativePath":[]}})", true},
      {R"({"other":1})", false},
      {R"({"customEditor":"x"})", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names_custom_editor(c.text), c.named) << c.text;
}
