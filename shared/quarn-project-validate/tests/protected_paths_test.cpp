#include "quarn_project_validate/protected_paths.hpp"

#include <cstdlib>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"

using namespace quarn_project_validate::protected_paths;

namespace {

struct CwdGuard {
  std::filesystem::path previous = std::filesystem::current_path();
  explicit CwdGuard(const std::filesystem::path& to) { std::filesystem::current_path(to); }
  ~CwdGuard() { std::filesystem::current_path(previous); }
};

struct EnvGuard {
  std::string name;
  std::optional<std::string> previous;
  EnvGuard(std::string n, const char* value) : name(std::move(n)) {
    if (const char* old = std::getenv(name.c_str())) previous = old;
    if (value) ::setenv(name.c_str(), value, 1);
    else ::unsetenv(name.c_str());
  }
  ~EnvGuard() {
    if (previous) ::setenv(name.c_str(), previous->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

const char* name_of(FolderProbe probe) {
  switch (probe) {
    case FolderProbe::Protected: return "Protected";
    case FolderProbe::Missing: return "Missing";
    case FolderProbe::NotADirectory: return "NotADirectory";
    case FolderProbe::NoAssetsFolder: return "NoAssetsFolder";
    case FolderProbe::NoVersionFile: return "NoVersionFile";
    case FolderProbe::NoPermission: return "NoPermission";
    case FolderProbe::LooksLikeProject: return "LooksLikeProject";
  }
  return "?";
}

}  // namespace

TEST(ProtectedPaths, SplittingAndNormalForms) {
  struct Case {
    std::string path, working, normal;
  } cases[] = {{"/home//a/./b/../c/", "", "/home/a/c"}, {"/..", "", "/"},           {"x/y", "/tmp", "/tmp/x/y"},
               {"x/y", "", "x/y"},                       {"/tmp/x/../../etc", "", "/etc"}, {".", "", ""},
               {"../a", "", "a"}};
  for (const auto& c : cases) EXPECT_EQ(normalize_path(c.path, c.working), c.normal) << c.path;
  EXPECT_EQ(path_within("/opt/tool/bin/x/y", "/opt/tool/bin", "").depth, 2u);
  EXPECT_TRUE(path_within("/opt/tool/bin", "/opt/tool/bin/", "").within);
  EXPECT_FALSE(path_within("/opt/tool", "/opt/tool/bin", "").within);
  EXPECT_FALSE(path_within("/usrx", "/usr", "").within);
}

TEST(ProtectedPaths, RuleTableInBothModes) {
  CwdGuard cwd("/");
  struct Case {
    const char* path;
    bool standard, strict;
  } cases[] = {
      {"", true, true},          {"/", true, true},          {"/..", true, true},
      {"//", true, true},        {"/./", true, true},        {"/home", true, true},
      {"/home/", true, true},    {"/opt", true, true},       {"/run/media", true, true},
      {"/srv", true, true},      {"/snap", true, true},      {"/srv/game", false, true},
      {"/snap/x/y", false, true}, {"/usr", true, true},      {"/etc/x", true, true},
      {"/run/user/1000/p", true, true}, {"/proc/1", true, true}, {"/run/media/alice", true, true},
      {"/run/media/alice/USB", false, false}, {"/run/media/alice/USB/Game", false, false},
      {"/home/alice", false, false}, {"/home/alice/Projects/Game", false, false}, {"/opt/x", false, false},
      {"/tmp/x", false, false},   {"/mnt/disk/x", false, false}, {"/var/x", false, false},
      {"/Home", false, false},    {"/usrx", false, false},    {"/library", false, false},
      {"/tmp/x/../../etc", true, true}, {"/tmp/x/..", false, false}, {"etc", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_protected_path(c.path, std::nullopt, RuleMode::Standard), c.standard) << "'" << c.path << "'";
    EXPECT_EQ(is_protected_path(c.path, std::nullopt, RuleMode::Strict), c.strict) << "'" << c.path << "'";
  }
  const std::optional<std::string> exe_folder = "/opt/tool/bin";
  EXPECT_TRUE(is_protected_path("/opt/tool/bin", exe_folder, RuleMode::Standard));
  EXPECT_TRUE(is_protected_path("/opt/tool/bin/data/x", exe_folder, RuleMode::Standard));
  EXPECT_FALSE(is_protected_path("/opt/tool", exe_folder, RuleMode::Standard));
}

TEST(ProtectedPaths, LinksAreJudgedByTheirTargetDanglingOnesByTheirText) {
  foundation_testing::TempDir temp;
  std::filesystem::create_symlink("/usr/share", temp / "link");
  std::filesystem::create_symlink("/usr/share/no-such-folder-here", temp / "dangling");
  EXPECT_TRUE(is_protected_path((temp / "link").string(), std::nullopt, RuleMode::Standard));
  EXPECT_TRUE(is_protected_path((temp / "link" / "doc").string(), std::nullopt, RuleMode::Standard));
  EXPECT_FALSE(is_protected_path((temp / "dangling").string(), std::nullopt, RuleMode::Standard));
}

// Relative texts depend on the working folder; one that cannot be read
// leaves them relative. Removing the working folder makes it unreadable,
// which only a process of its own should do.
TEST(ProtectedPaths, RelativeTextsWithAnUnreadableWorkingFolder) {
  if (std::getenv("QUARN_VALIDATE_CHILD")) {
    char dir[] = "/tmp/quarn-cwd-XXXXXX";
    if (::mkdtemp(dir) == nullptr || ::chdir(dir) != 0 || ::rmdir(dir) != 0) std::exit(3);
    std::printf("etc=%d dot=%d\n", is_protected_path("etc", std::nullopt, RuleMode::Standard) ? 1 : 0,
                is_protected_path(".", std::nullopt, RuleMode::Standard) ? 1 : 0);
    return;
  }
  auto result = foundation_testing::run_child(
      {.argv = {foundation_testing::self_executable(),
                "--gtest_filter=ProtectedPaths.RelativeTextsWithAnUnreadableWorkingFolder"},
       .environment = std::vector<std::string>{"QUARN_VALIDATE_CHILD=1"}});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("etc=0 dot=1"), std::string::npos) << result.out;
}

TEST(ProtectedPaths, HomeLocations) {
  {
    EnvGuard home("HOME", "/home/alice");
    for (const char* yes : {"/home/alice", "/home/alice/", "/home/alice/Downloads", "/home/alice/Library",
                            "/home/alice/Desktop", "/home/alice/Documents", "/home/bob", "/home/bob/Documents"}) {
      EXPECT_TRUE(is_home_location(yes)) << yes;
    }
    for (const char* no : {"/home/alice/documents", "/home/alice/Projects", "/home/bob/Projects", "/home",
                           "/home/alice/Documents/Game"}) {
      EXPECT_FALSE(is_home_location(no)) << no;
    }
  }
  {
    EnvGuard home("HOME", "/root");
    EXPECT_TRUE(is_home_location("/root"));
    EXPECT_TRUE(is_home_location("/root/Desktop"));
    EXPECT_FALSE(is_home_location("/srv"));
  }
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    EnvGuard home("HOME", unset);
    EXPECT_FALSE(is_home_location("/home/alice"));
  }
}

class FolderProbeTest : public foundation_testing::TempDirTest {};

TEST_F(FolderProbeTest, OutcomesOnRealFolders) {
  const auto root = temp.path();
  temp.write_file("file", "x");
  std::filesystem::create_symlink(root / "nowhere", root / "dangling");
  std::filesystem::create_directories(root / "empty");
  temp.write_file("assets-file/Assets", "");
  std::filesystem::create_directories(root / "assets-only/Assets");
  std::filesystem::create_directories(root / "empty-settings/Assets");
  std::filesystem::create_directories(root / "empty-settings/ProjectSettings");
  std::filesystem::create_directories(root / "settings-file/Assets");
  temp.write_file("settings-file/ProjectSettings", "");
  std::filesystem::create_directories(root / "version-dir/Assets");
  std::filesystem::create_directories(root / "version-dir/ProjectSettings/ProjectVersion.txt");
  std::filesystem::create_directories(root / "fifo/Assets");
  std::filesystem::create_directories(root / "fifo/ProjectSettings");
  ASSERT_EQ(::mkfifo((root / "fifo/ProjectSettings/ProjectVersion.txt").c_str(), 0644), 0);
  std::filesystem::create_directories(root / "complete/Assets");
  temp.write_file("complete/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.5f1\n");

  struct Case {
    const char* name;
    const char* required;
    const char* relaxed;
  } cases[] = {
      {"missing", "Missing", "Missing"},
      {"dangling", "NotADirectory", "NotADirectory"},
      {"file", "NotADirectory", "NotADirectory"},
      {"empty", "NoAssetsFolder", "NoAssetsFolder"},
      {"assets-file", "NoAssetsFolder", "NoAssetsFolder"},
      {"assets-only", "NoVersionFile", "LooksLikeProject"},
      {"empty-settings", "NoVersionFile", "LooksLikeProject"},
      {"settings-file", "NoVersionFile", "NoVersionFile"},
      {"version-dir", "NoVersionFile", "LooksLikeProject"},
      {"fifo", "LooksLikeProject", "LooksLikeProject"},
      {"complete", "LooksLikeProject", "LooksLikeProject"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(name_of(probe_project_folder(root / c.name, true)), c.required) << c.name;
    EXPECT_STREQ(name_of(probe_project_folder(root / c.name, false)), c.relaxed) << c.name;
  }
  EXPECT_STREQ(name_of(probe_project_folder(std::string("bad\0name", 8), false)), "Missing");
  EXPECT_STREQ(name_of(check_project_folder("/etc/game", true, std::nullopt)), "Protected");
  EXPECT_STREQ(name_of(check_project_folder(root / "assets-only", true, std::nullopt)), "LooksLikeProject");
  EXPECT_STREQ(name_of(check_project_folder(root / "assets-only", false, std::nullopt)), "NoVersionFile");
  EXPECT_STREQ(name_of(check_project_folder(root / "complete", true, root.string())), "Protected");
}

// Only an unprivileged user meets permission failures: the probe runs as one.
TEST_F(FolderProbeTest, AFolderTheUserMayNotSearchIsNoPermission) {
  if (const char* dir = std::getenv("QUARN_VALIDATE_PROBE")) {
    std::printf("probe=%s\n", name_of(probe_project_folder(dir, false)));
    std::printf("inner=%s\n", name_of(probe_project_folder(std::string(dir) + "/Inner", false)));
    return;
  }
  ::chmod(temp.path().c_str(), 0755);
  std::filesystem::create_directories(temp / "Game/Assets");
  std::filesystem::create_directories(temp / "Game/Inner");
  ::chmod((temp / "Game").c_str(), 0644);  // readable, not searchable
  auto result = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", foundation_testing::self_executable(),
                "--gtest_filter=FolderProbeTest.AFolderTheUserMayNotSearchIsNoPermission"},
       .environment = std::vector<std::string>{"QUARN_VALIDATE_PROBE=" + (temp / "Game").string()}});
  ::chmod((temp / "Game").c_str(), 0755);
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("probe=NoPermission"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("inner=NoPermission"), std::string::npos) << result.out;
}
