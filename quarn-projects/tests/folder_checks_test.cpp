#include "quarn_projects/folder_checks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "project_fixture.hpp"

using namespace quarn_projects;
using project_testing::EditorStandIn;
using project_testing::ProjectTest;

class FolderChecksTest : public ProjectTest {};

TEST_F(FolderChecksTest, ValidatingFoldersBeforeTheyAreAdded) {
  const auto project = make_project("Game");
  EXPECT_EQ(validate_project_folder(project.string()), std::nullopt);
  std::filesystem::create_directories(temp / "AssetsOnly" / "Assets");
  EXPECT_EQ(validate_project_folder((temp / "AssetsOnly").string()), std::nullopt);
  std::filesystem::create_directories(temp / "Empty");
  EXPECT_EQ(validate_project_folder((temp / "Empty").string()), ProjectFolderProblem::NotAProject);
  EXPECT_EQ(validate_project_folder((temp / "missing").string()), ProjectFolderProblem::NotAProject);
  EXPECT_EQ(validate_project_folder("/etc/game"), ProjectFolderProblem::ProtectedLocation);
  EXPECT_EQ(validate_project_folder("/usr"), ProjectFolderProblem::ProtectedLocation);
  // The folder of the running program is protected too.
  EXPECT_EQ(validate_project_folder(*executable_folder() + "/x"), ProjectFolderProblem::ProtectedLocation);
}

TEST_F(FolderChecksTest, VersionFileShapesAndTheOneMebibyteLimit) {
  const auto project = make_project("Game");
  const auto version = project / "ProjectSettings" / "ProjectVersion.txt";
  std::filesystem::resize_file(version, 1'048'576);
  EXPECT_TRUE(version_file_acceptable(project.string()));
  EXPECT_EQ(validate_project_folder(project.string()), std::nullopt);
  std::filesystem::resize_file(version, 1'048'577);
  EXPECT_FALSE(version_file_acceptable(project.string()));
  EXPECT_EQ(validate_project_folder(project.string()), ProjectFolderProblem::NotAProject);
  auto read = read_version_file(project.string());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().full_text(), std::string(kNoVersionFile) + ": larger than a project file may be");

  std::filesystem::remove(version);
  ASSERT_EQ(::mkfifo(version.c_str(), 0644), 0);
  EXPECT_FALSE(version_file_acceptable(project.string()));  // and nothing blocks on the FIFO
  EXPECT_EQ(validate_project_folder(project.string()), ProjectFolderProblem::NotAProject);
  EXPECT_EQ(read_version_file(project.string()).error().full_text(),
            std::string(kNoVersionFile) + ": not a regular file");

  std::filesystem::remove(version);
  std::filesystem::create_directories(version);
  EXPECT_EQ(validate_project_folder(project.string()), ProjectFolderProblem::NotAProject);
}

TEST_F(FolderChecksTest, ReadingTheVersionFile) {
  const auto project = make_project("Game");
  auto read = read_version_file(project.string());
  ASSERT_TRUE(read) << read.error().full_text();
  EXPECT_EQ(read->editor_version, "2022.3.5f1");
  EXPECT_EQ(read->revision, "abc123");
  const auto odd = make_project("Odd", "m_EditorVersion: latest\nm_EditorVersionWithRevision: latest (r1)\n");
  read = read_version_file(odd.string());
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->editor_version);
  EXPECT_EQ(read->revision, "r1");
  const auto bad = make_project("Bad", "m_EditorVersion: \xff\xfe\n");
  EXPECT_EQ(read_version_file(bad.string()).error().text(), kNoVersionFile);
  EXPECT_EQ(read_version_file((temp / "none").string()).error().full_text(),
            std::string(kNoVersionFile) + ": No such file or directory (os error 2)");
}

TEST_F(FolderChecksTest, ClassifyingBeforeOpening) {
  const auto home = temp / "home" / "alice";
  ::setenv("HOME", home.c_str(), 1);
  std::filesystem::create_directories(home / "Desktop");
  const auto project = make_project("home/alice/Game");
  EXPECT_EQ(classify_project_folder(""), ProjectFolderClass::InvalidPath);
  EXPECT_EQ(classify_project_folder("relative/path"), ProjectFolderClass::InvalidPath);
  EXPECT_EQ(classify_project_folder("/etc/game"), ProjectFolderClass::Protected);
  EXPECT_EQ(classify_project_folder(home.string()), ProjectFolderClass::InvalidPath);
  EXPECT_EQ(classify_project_folder((home / "Desktop").string()), ProjectFolderClass::InvalidPath);
  EXPECT_EQ(classify_project_folder((home / "gone").string()), ProjectFolderClass::Missing);
  EXPECT_EQ(classify_project_folder(project.string()), ProjectFolderClass::Usable);
  EditorStandIn editor(project);
  ASSERT_TRUE(editor.holding());
  EXPECT_EQ(classify_project_folder(project.string()), ProjectFolderClass::OpenInEditor);
}

TEST_F(FolderChecksTest, RowStatusFlags) {
  EXPECT_EQ(project_row_status((temp / "none").string()), ProjectRowStatus{});
  const auto project = make_project("Game");
  make_registry();
  put_row(project.string(), R"({"cloudProjectId":"p","organizationId":"o"})");
  EXPECT_EQ(project_row_status(project.string()), (ProjectRowStatus{true, false, true}));
  EditorStandIn editor(project);
  ASSERT_TRUE(editor.holding());
  EXPECT_EQ(project_row_status(project.string()), (ProjectRowStatus{true, true, true}));
}

// Only an unprivileged user meets a folder it may not search; the checks
// run in a child of this program under setpriv.
TEST_F(FolderChecksTest, AFolderTheUserMayNotSearchCannotBeRead) {
  if (const char* dir = std::getenv("QUARN_PROJECTS_CHILD_DIR")) {
    const auto verdict = validate_project_folder(dir);
    std::printf("%d|%d\n", verdict ? static_cast<int>(*verdict) : -1,
                static_cast<int>(classify_project_folder(dir)));
    return;
  }
  const auto project = make_project("Game");
  ::chmod(temp.path().c_str(), 0755);
  ::chmod(project.c_str(), 0600);
  auto result = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", foundation_testing::self_executable(),
                "--gtest_filter=FolderChecksTest.AFolderTheUserMayNotSearchCannotBeRead"},
       .environment = std::vector<std::string>{"QUARN_PROJECTS_CHILD_DIR=" + project.string()}});
  ::chmod(project.c_str(), 0755);
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  // Outside /srv and /snap the folder itself is still there, so it classifies as usable.
  EXPECT_NE(result.out.find("2|5\n"), std::string::npos) << result.out;
}
