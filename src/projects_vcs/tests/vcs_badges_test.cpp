#include <cstdlib>

#include <gtest/gtest.h>

#include "foundation/unicode_space.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_zeph/projects_vcs.hpp"

namespace quarn_zeph::projects_vcs {
namespace {

using foundation_testing::run_child;

class VcsBadgesTest : public foundation_testing::TempDirTest {
 protected:
  void git(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {"git", "-c", "user.name=Quarn Test", "-c", "user.email=test@example.invalid"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = run_child({.argv = argv});
    ASSERT_TRUE(result.exited_with(0)) << result.err;
  }
};

TEST_F(VcsBadgesTest, GitBranchesDetachedHeadsAndPlainFolders) {
  const auto repo = temp / "repo";
  git({"init", "-q", "-b", "feature/login", repo.string()});
  std::filesystem::create_directories(repo / "Assets");
  // An unborn branch is still the branch HEAD names.
  EXPECT_EQ(refresh_vcs_badges(repo, std::nullopt), BranchLookup(Branch{"feature/login"}));
  EXPECT_EQ(refresh_vcs_badges(repo / "Assets", "git"), BranchLookup(Branch{"feature/login"}));

  git({"-C", repo.string(), "commit", "-q", "--allow-empty", "-m", "first"});
  git({"-C", repo.string(), "checkout", "-q", "--detach"});
  EXPECT_EQ(refresh_vcs_badges(repo, "github"), BranchLookup(NoBranch{}));

  std::filesystem::create_directories(temp / "plain");
  EXPECT_EQ(refresh_vcs_badges(temp / "plain", std::nullopt), BranchLookup(NoBranch{}));
  EXPECT_EQ(refresh_vcs_badges(temp / "gone", std::nullopt), BranchLookup(NoBranch{}));
  EXPECT_EQ(refresh_vcs_badges(repo, "perforce"), BranchLookup(Unavailable{}));
}

TEST_F(VcsBadgesTest, VvcsSelectorFile) {
  const auto workspace = temp / "workspace";
  temp.write_file("workspace/.morvel/morvel.selector",
                  "repository \"game@acme@cloud\"\n  path \"/\"\n    smartbranch \"/main/art\"\n");
  EXPECT_EQ(refresh_vcs_badges(workspace, "vorna-version-control"), BranchLookup(Branch{"/main/art"}));

  temp.write_file("workspace/.morvel/morvel.selector", "repository \"game@acme@cloud\"\n    co \"cs:12\"\n");
  EXPECT_EQ(refresh_vcs_badges(workspace, "vorna-version-control"), BranchLookup(NoBranch{}));
  std::filesystem::remove(workspace / ".morvel" / "morvel.selector");
  EXPECT_EQ(refresh_vcs_badges(workspace, "vorna-version-control"), BranchLookup(NoBranch{}));
}

// Run by WithoutGitOnThePath in a child whose PATH holds no git.
TEST(VcsBadgesChild, WithoutGit) {
  const char* folder = std::getenv("QUARN_TEST_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "runs as a child of WithoutGitOnThePath";
  EXPECT_EQ(refresh_vcs_badges(folder, std::nullopt), BranchLookup(Unavailable{}));
  EXPECT_EQ(refresh_vcs_badges(folder, "vorna-version-control"), BranchLookup(NoBranch{}));
}

TEST_F(VcsBadgesTest, WithoutGitOnThePath) {
  std::filesystem::create_directories(temp / "empty-bin");
  std::filesystem::create_directories(temp / "plain");
  const auto result = run_child({.argv = {foundation_testing::self_executable(), "--gtest_filter=VcsBadgesChild.WithoutGit"},
                                 .environment = std::vector<std::string>{"PATH=" + (temp / "empty-bin").string(),
                                                                         "QUARN_TEST_FOLDER=" + (temp / "plain").string()}});
  EXPECT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

// Run by WhetherGitRunsIsAskedOnceInTenSeconds with a git on PATH that notes its arguments.
TEST(VcsBadgesChild, TwoPlainFolders) {
  const char* folder = std::getenv("QUARN_TEST_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "runs as a child of WhetherGitRunsIsAskedOnceInTenSeconds";
  EXPECT_EQ(refresh_vcs_badges(folder, std::nullopt), BranchLookup(NoBranch{}));
  EXPECT_EQ(refresh_vcs_badges(folder, "git"), BranchLookup(NoBranch{}));
}

TEST_F(VcsBadgesTest, WhetherGitRunsIsAskedOnceInTenSeconds) {
  const auto real_git = run_child({.argv = {"sh", "-c", "command -v git"}});
  ASSERT_TRUE(real_git.exited_with(0));
  const std::string git_path(foundation::trim_unicode_space(real_git.out));
  const auto script = temp.write_file("bin/git", "#!/bin/sh\necho \"$*\" >> \"$GIT_CALLS\"\nexec " + git_path + " \"$@\"\n");
  std::filesystem::permissions(script, std::filesystem::perms(0755));
  std::filesystem::create_directories(temp / "plain");
  const auto result = run_child({.argv = {foundation_testing::self_executable(), "--gtest_filter=VcsBadgesChild.TwoPlainFolders"},
                                 .environment = std::vector<std::string>{
                                     "PATH=" + (temp / "bin").string() + ":/usr/bin:/bin",
                                     "GIT_CALLS=" + (temp / "calls").string(),
                                     "QUARN_TEST_FOLDER=" + (temp / "plain").string()}});
  EXPECT_TRUE(result.exited_with(0)) << result.out << result.err;
  const std::string calls = foundation_testing::read_file(temp / "calls");
  const std::string symbolic_ref = "-C " + (temp / "plain").string() + " symbolic-ref --short -q HEAD\n";
  EXPECT_EQ(calls, symbolic_ref + "--version\n" + symbolic_ref);
}

}  // namespace
}  // namespace quarn_zeph::projects_vcs
