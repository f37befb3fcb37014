#include "quarn_launch/custom_args.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "quarn_launch/build_target.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_launch {
namespace {

using Args = std::vector<std::string>;

TEST(CustomArgs, SplitsLikeAShell) {
  struct Case {
    std::string line;
    Args expected;
  } cases[] = {
      {"-batch  -logFile 'a b' \"c\\\"d\"", {"-batch", "-logFile", "a b", "c\"d"}},
      {"\"x\\\\\" y", {"x\\\\", "y"}},
      {"", {}},
      {" \t \n\r ", {}},
      {"\"\"", {""}},
      {"''", {""}},
      {"a\"b c\"'d'e", {"ab cde"}},
      {"-x 'unterminated rest", {"-x", "unterminated rest"}},
      {"-x \"open", {"-x", "open"}},
      {"a\xC2\xA0" "b c\\d", {"a\xC2\xA0" "b", "c\\d"}},  // a no-break space is no separator
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(custom_args::split_args(c.line), c.expected);
  }
}

TEST(CustomArgs, OlderVersionNeedsTwoFullVersions) {
  struct Case {
    std::string a, b;
    bool older;
  } cases[] = {
      {"2022.3.1f1", "2023.1.0f1", true},  {"2023.1.0f1", "2022.3.1f1", false}, {"2022.3.1f1", "2022.3.1f1", false},
      {"2022.3.1b1", "2022.3.1f1", true},  {"2022.3.1f1", "2022.3.1f2", true},  {"2022.3", "2023.1.0f1", false},
      {"2022.3.1f1", "junk", false},
  };
  for (const auto& c : cases) EXPECT_EQ(custom_args::is_older_version(c.a, c.b), c.older) << c.a << " " << c.b;
}

TEST(CustomArgs, TheSkipSwitchFollowsAConfirmedUpgradeOnly) {
  foundation_testing::TempDir temp;
  auto project_at = [&](const std::string& version) {
    const auto folder = temp / version;
    std::filesystem::create_directories(folder / "ProjectSettings");
    std::ofstream(folder / "ProjectSettings" / "ProjectVersion.txt") << "m_EditorVersion: " << version << "\n";
    return folder.string();
  };
  const std::string old_project = project_at("2022.3.1f1");
  const std::string new_project = project_at("2023.1.0f1");
  struct Case {
    std::string name;
    std::string project;
    std::optional<std::string> line;
    std::optional<std::string> confirmed;
    std::string editor;
    Args expected;
  } cases[] = {
      {"confirmed upgrade", old_project, "-batch", "2022.3.1f1", "2023.1.0f1", {"-batch", "-skipUpgradeDialogs"}},
      {"no line", old_project, std::nullopt, "2022.3.1f1", "2023.1.0f1", {"-skipUpgradeDialogs"}},
      {"folder already moved", new_project, "-batch", "2022.3.1f1", "2023.1.0f1", {"-batch"}},
      {"same editor", old_project, std::nullopt, "2022.3.1f1", "2022.3.1f1", {}},
      {"nothing confirmed", old_project, "-batch", std::nullopt, "2023.1.0f1", {"-batch"}},
      {"already there in capitals", old_project, "-SKIPUPGRADEDIALOGS", "2022.3.1f1", "2023.1.0f1",
       {"-SKIPUPGRADEDIALOGS"}},
      {"no folder", (temp / "gone").string(), std::nullopt, "2022.3.1f1", "2023.1.0f1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(custom_args::editor_custom_args(c.project, c.line, c.confirmed, c.editor), c.expected);
  }
}

TEST(BuildTargets, LabelsAndSameness) {
  using build_target::find_build_target;
  using build_target::same_build_target;
  EXPECT_EQ(find_build_target("StandaloneLinux64"), "Linux");
  EXPECT_EQ(find_build_target("iOS"), "iOS");
  EXPECT_EQ(find_build_target("tvOS"), "tvOS");
  EXPECT_EQ(find_build_target("WebGL"), "Web");
  EXPECT_EQ(find_build_target("Linux"), std::nullopt);
  EXPECT_EQ(find_build_target("wsaplayer"), std::nullopt);
  EXPECT_EQ(find_build_target(""), std::nullopt);
  EXPECT_EQ(find_build_target(std::nullopt), std::nullopt);

  struct Case {
    std::optional<std::string_view> a, b;
    bool same;
  } cases[] = {
      {"WSAPlayer", "WindowsStoreApps", true},
      {"WindowsStoreApps", "WSAPlayer", true},
      {"WSAPlayer", "WSAPlayer", true},
      {"wsaplayer", "WSAPlayer", false},
      {"wsaplayer", "WindowsStoreApps", false},
      {"GameCoreXboxSeries", "GameCoreScarlett", true},
      {"LinuxHeadlessSimulation", "CloudRendering", true},
      {"Android", "iOS", false},
      {"", "", false},
      {std::nullopt, "Android", false},
      {"Android", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_build_target(c.a, c.b), c.same) << c.a.value_or("<none>") << " " << c.b.value_or("<none>");
  }
}

}  // namespace
}  // namespace quarn_launch
