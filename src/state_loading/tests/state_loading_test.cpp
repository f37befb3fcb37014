#include "quarn_zeph/state_loading.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "quarn_testing/config_home.hpp"

namespace quarn_zeph::state_loading {
namespace {

namespace fs = std::filesystem;

TEST(PlainPathText, ExtendedLengthPrefixes) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(\\?\UNC\server\share)", R"(\\server\share)"},
      {R"(\\?\C:\dir)", R"(C:\dir)"},
      {"/home/u", "/home/u"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(plain_path_text(path), text) << path;
}

using ProjectsLocation = quarn_testing::ConfigHomeTest;

TEST_F(ProjectsLocation, DefaultFolderAndChecks) {
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(default_project_directory(), "/home/someone");
  put("projectDir", R"({"directoryPath":""})");
  EXPECT_EQ(default_project_directory(), "/home/someone");
  put("projectDir", R"({"directoryPath":"/p"})");
  EXPECT_EQ(default_project_directory(), "/p");
  ::unsetenv("HOME");
  fs::remove(document("projectDir"));
  EXPECT_EQ(default_project_directory(), "");

  const fs::path program = fs::canonical("/proc/self/exe").parent_path();
  EXPECT_EQ(check_projects_location(program.string()), ProjectsLocationCheck::Inside);
  EXPECT_EQ(check_projects_location((program / "CMakeFiles").string()), ProjectsLocationCheck::Inside);
  // A link to the program's folder is inside too.
  fs::create_directory_symlink(program, temp / "link");
  EXPECT_EQ(check_projects_location((temp / "link").string()), ProjectsLocationCheck::Inside);
  EXPECT_EQ(check_projects_location((temp / "missing").string()), ProjectsLocationCheck::Unusable);
  fs::create_directory(temp / "a%b");
  EXPECT_EQ(check_projects_location((temp / "a%b").string()), ProjectsLocationCheck::InvalidName);
  EXPECT_EQ(check_projects_location(temp.path().string()), ProjectsLocationCheck::Usable);
}

}  // namespace
}  // namespace quarn_zeph::state_loading
